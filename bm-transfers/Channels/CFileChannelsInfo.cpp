/*
 * Keeps a plain list that pairs each channel with a state told from outside; it never asks a
 * channel for its own. The queries by state share one walk, getAllWithStateInternal, and differ in
 * the callback they pass to it, one collecting and one counting.
 */
#include "bm-transfers/Channels/CFileChannelsInfo.h"

namespace bm_transfers
{

namespace
{

class AppendCallback : public CFileChannelsInfo::IChannelsIterateCallback
{
public:
    explicit AppendCallback(std::list<Poco::SharedPtr<ITransferChannel>>& out) : m_out(out) {}
    void onChannel(Poco::SharedPtr<ITransferChannel>& channel) override { m_out.push_back(channel); }

private:
    // Refers to the caller's list, so the callback must not outlive the call that made it.
    std::list<Poco::SharedPtr<ITransferChannel>>& m_out;
};

class CountCallback : public CFileChannelsInfo::IChannelsIterateCallback
{
public:
    void onChannel(Poco::SharedPtr<ITransferChannel>&) override { ++count; }
    int count = 0;
};

} // namespace

CFileChannelsInfo::~CFileChannelsInfo()
{
    clear();
}

void CFileChannelsInfo::add(Poco::SharedPtr<ITransferChannel> channel, ITransferChannel::State state)
{
    m_channels.emplace_back(std::move(channel), state);
}

void CFileChannelsInfo::setState(ITransferChannel* channel, ITransferChannel::State state)
{
    for (auto& entry : m_channels)
    {
        if (entry.first.get() == channel)
        {
            // The walk ends here, so a second entry for the same channel keeps its old state.
            entry.second = state;
            return;
        }
    }
}

void CFileChannelsInfo::getAllWithState(std::list<Poco::SharedPtr<ITransferChannel>>& channels,
                                        ITransferChannel::State state)
{
    AppendCallback callback(channels);
    getAllWithStateInternal(state, callback);
}

int CFileChannelsInfo::getCountOfChannelsWithState(ITransferChannel::State state)
{
    CountCallback callback;
    getAllWithStateInternal(state, callback);
    return callback.count;
}

void CFileChannelsInfo::getAll(std::list<Poco::SharedPtr<ITransferChannel>>& channels)
{
    for (auto& entry : m_channels)
        channels.push_back(entry.first);
}

std::size_t CFileChannelsInfo::size() const
{
    return m_channels.size();
}

bool CFileChannelsInfo::empty() const
{
    return m_channels.empty();
}

void CFileChannelsInfo::clear()
{
    // Dropping a last reference may wait for that channel's thread to end.
    m_channels.clear();
}

Poco::SharedPtr<ITransferChannel> CFileChannelsInfo::front()
{
    return m_channels.front().first;
}

// The callback gets the stored pointer itself and runs during the walk, so it must not add or
// remove entries.
void CFileChannelsInfo::getAllWithStateInternal(ITransferChannel::State state, IChannelsIterateCallback& callback)
{
    for (auto& entry : m_channels)
    {
        if (entry.second == state)
            callback.onChannel(entry.first);
    }
}

} // namespace bm_transfers
