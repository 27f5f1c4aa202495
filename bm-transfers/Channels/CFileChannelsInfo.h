#pragma once

#include "bm-transfers/Channels/ITransferChannel.h"

#include <Poco/SharedPtr.h>

#include <cstddef>
#include <list>
#include <utility>

namespace bm_transfers
{

// The channels of one file, one per part in creation order, each with the last state it reported.
// Holding an entry keeps the channel alive. No lock of its own: the owning file calls every operation
// under its file mutex.
class CFileChannelsInfo
{
public:
    // Called for each entry a walk selects.
    class IChannelsIterateCallback
    {
    public:
        virtual void onChannel(Poco::SharedPtr<ITransferChannel>& channel) = 0;
        virtual ~IChannelsIterateCallback() = default;
    };

    CFileChannelsInfo() = default;
    ~CFileChannelsInfo();

    // The same channel may be added twice.
    void add(Poco::SharedPtr<ITransferChannel> channel, ITransferChannel::State state);
    // Records the state on the first entry holding this channel (by address); nothing when none does.
    void setState(ITransferChannel* channel, ITransferChannel::State state);
    // Appends, in list order, every channel recorded in this state; what the list held stays.
    void getAllWithState(std::list<Poco::SharedPtr<ITransferChannel>>& channels, ITransferChannel::State state);
    int getCountOfChannelsWithState(ITransferChannel::State state);
    void getAll(std::list<Poco::SharedPtr<ITransferChannel>>& channels);
    std::size_t size() const;
    bool empty() const;
    void clear();
    // The first entry's channel; only on a list that is not empty.
    Poco::SharedPtr<ITransferChannel> front();
    void getAllWithStateInternal(ITransferChannel::State state, IChannelsIterateCallback& callback);

private:
    std::list<std::pair<Poco::SharedPtr<ITransferChannel>, ITransferChannel::State>> m_channels;
};

} // namespace bm_transfers
