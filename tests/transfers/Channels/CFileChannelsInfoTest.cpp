/*
 * Checks the list that pairs a file's channels with their states, along with three small helpers
 * of the channel code. The list tests fill it with idle channels, change states by channel pointer
 * and query by state, relying on insertion order and on shared ownership of the entries. The
 * remaining tests cover the mapping from error codes to reported reasons, the division of a speed
 * limit among channels, and the waiting on a socket through select().
 */
#include "bm-transfers/Channels/CFileChannelsInfo.h"
#include "bm-transfers/Channels/CRawSocket.h"
#include "bm-transfers/Channels/CTransferChannelBase.h"
#include "bm-transfers/Channels/ErrorTypeConvert.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace bm_transfers;

namespace
{

// A channel that does nothing; only its identity matters to the list.
class IdleChannel : public ITransferChannel
{
public:
    // The counter is optional and belongs to the test; it must outlive the channel, whose
    // destructor increments it.
    explicit IdleChannel(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~IdleChannel() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    void setMaxRetries(std::uint32_t) override {}
    void setMaxTransferSpeed(std::uint32_t) override {}
    void setTimeouts(const transfer_defs::TransferTimeouts&) override {}
    void setUrl(const std::string&) override {}
    void setFilePath(const std::string&) override {}
    int start() override { return 0; }
    void cancel() override {}
    bool isStarted() override { return false; }
    void stopAsync(const std::function<void(bool)>& callback) override { callback(true); }
    void pause() override {}
    void resume() override {}
    bool isPaused() override { return false; }
    std::uint64_t getOffset() override { return 0; }
    ITransferFile* getParent() override { return nullptr; }
    void setParent(ITransferFile*) override {}
    // Valid only for an object made with new, and the object must not be touched after the call.
    void releaseLastReference() override { delete this; }

private:
    int* m_destroyed;
};

using Channel = Poco::SharedPtr<ITransferChannel>;

} // namespace

TEST(CFileChannelsInfoTest, StatesAreRecordedPerEntryAndQueriedInListOrder)
{
    CFileChannelsInfo info;
    Channel a(new IdleChannel), b(new IdleChannel), c(new IdleChannel);
    info.add(a, ITransferChannel::STATE_RUNNING);
    info.add(b, ITransferChannel::STATE_RUNNING);
    info.add(c, ITransferChannel::STATE_RUNNING);
    info.setState(b.get(), ITransferChannel::STATE_COMPLETED);

    Channel stranger(new IdleChannel);
    info.setState(stranger.get(), ITransferChannel::STATE_COMPLETED); // never added: nothing changes

    std::list<Channel> running{stranger}; // what the caller held stays in front
    info.getAllWithState(running, ITransferChannel::STATE_RUNNING);
    ASSERT_EQ(running.size(), 3u);
    EXPECT_EQ(running.front().get(), stranger.get());
    // The result is stranger, a, c: matches are appended in the order they were added, and b is
    // left out because it is completed by now.
    EXPECT_EQ((*std::next(running.begin())).get(), a.get());
    EXPECT_EQ(running.back().get(), c.get());
    EXPECT_EQ(info.getCountOfChannelsWithState(ITransferChannel::STATE_COMPLETED), 1);
    EXPECT_EQ(info.getCountOfChannelsWithState(ITransferChannel::STATE_ERROR), 0);
    EXPECT_EQ(info.front().get(), a.get());
    EXPECT_EQ(info.size(), 3u);
}

TEST(CFileChannelsInfoTest, ChannelAddedTwiceChangesOnlyItsFirstEntry)
{
    CFileChannelsInfo info;
    Channel a(new IdleChannel);
    info.add(a, ITransferChannel::STATE_RUNNING);
    info.add(a, ITransferChannel::STATE_RUNNING);
    // The pointer matches both entries, but only one changes, leaving one completed and one
    // running. Code that adds a channel twice cannot rely on a state change reaching both.
    info.setState(a.get(), ITransferChannel::STATE_COMPLETED);
    EXPECT_EQ(info.getCountOfChannelsWithState(ITransferChannel::STATE_COMPLETED), 1);
    EXPECT_EQ(info.getCountOfChannelsWithState(ITransferChannel::STATE_RUNNING), 1);
    std::list<Channel> all;
    info.getAll(all);
    EXPECT_EQ(all.size(), 2u);
}

TEST(CFileChannelsInfoTest, EmptyListAnswersNothingAndClearReleasesTheChannels)
{
    int destroyed = 0;
    {
        CFileChannelsInfo info;
        std::list<Channel> out;
        info.getAllWithState(out, ITransferChannel::STATE_RUNNING);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(info.getCountOfChannelsWithState(ITransferChannel::STATE_RUNNING), 0);
        EXPECT_TRUE(info.empty());

        // The temporary pointer leaves the list as the only owner, so the counter shows at once
        // whether clear really lets go.
        info.add(Channel(new IdleChannel(&destroyed)), ITransferChannel::STATE_RUNNING);
        info.add(Channel(new IdleChannel(&destroyed)), ITransferChannel::STATE_RUNNING);
        info.clear();
        EXPECT_EQ(destroyed, 2);
        EXPECT_TRUE(info.empty());
        info.add(Channel(new IdleChannel(&destroyed)), ITransferChannel::STATE_RUNNING);
    }
    EXPECT_EQ(destroyed, 3); // the destructor drops what is left
}

TEST(ErrorTypeConvertTest, CodesMapToTheReasonsGroupsReport)
{
    // Not every failure has a reason to report: a file that was not accepted, a stop and a missing
    // download URL give FILE_ERROR_NONE, the same as success. The result can therefore not be used
    // to tell whether something failed.
    const struct
    {
        dt_error code;
        transfer_defs::FileErrorType type;
    } cases[] = {
        {DT_ERR_LOCAL_FILE, transfer_defs::FILE_ERROR_LOCAL_FILE},
        {DT_ERR_FILE_CHANGED, transfer_defs::FILE_ERROR_FILE_CHANGED},
        {DT_ERR_FILE_NOT_ACCEPTED, transfer_defs::FILE_ERROR_NONE},
        {DT_ERR_HTTP_REFUSED, transfer_defs::FILE_ERROR_SERVICE_REJECTED},
        {DT_ERR_UNEXPECTED_INTERIM, transfer_defs::FILE_ERROR_CONNECTION},
        {DT_ERR_SOCKET, transfer_defs::FILE_ERROR_TRANSFER_FAILED},
        {DT_ERR_STOPPED, transfer_defs::FILE_ERROR_NONE},
        {DT_SUCCESS, transfer_defs::FILE_ERROR_NONE},
        {DT_ERR_NO_DOWNLOAD_URL, transfer_defs::FILE_ERROR_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_type_convert::fileErrorTypeFromDtError(c.code), c.type) << c.code;
}

TEST(SpeedShareTest, AShareNeverRoundsDownToNoLimit)
{
    // Zero means no limit, so a share must not become zero through integer division: 1000 / 3
    // gives 333, but 3 / 4 would give 0 and is raised to 1. With zero channels there is no
    // division and the total comes back unchanged.
    const struct
    {
        std::uint32_t total, channels, share;
    } cases[] = {
        {0, 4, 0},       // no limit stays no limit
        {1000, 1, 1000}, //
        {1000, 3, 333},  //
        {3, 4, 1},       // below one byte per second: still a limit
        {1, 8, 1},       //
        {1000, 0, 1000}, //
    };
    for (const auto& c : cases)
        EXPECT_EQ(CTransferChannelBase::speedShare(c.total, c.channels), c.share) << c.total << "/" << c.channels;
}

TEST(CRawSocketTest, WaitsForReadableAndWritableAndRefusesWhatSelectCannotWatch)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    CRawSocket reader(pair[0]);
    // Nothing has been written to the new pair yet, so there is room to send and the wait ends at
    // once.
    EXPECT_EQ(reader.waitAvailable(CRawSocket::AvailableForWrite, 1000), DT_SUCCESS);
    EXPECT_EQ(reader.waitAvailable(CRawSocket::AvailableForRead, 20), DT_ERR_FAILED); // nothing to read: time-out
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(reader.waitAvailable(CRawSocket::AvailableForRead, 1000), DT_SUCCESS);
    // A kind of waiting that is not known gets its own code, distinct from the time-out above.
    EXPECT_EQ(reader.waitAvailable(static_cast<CRawSocket::SocketAvailabilityType>(5), 1000), DT_ERR_BAD_REQUEST);
    EXPECT_EQ(reader.setOption(CRawSocket::OptionNone, 1), DT_SUCCESS);
    ::close(pair[0]);
    ::close(pair[1]);

    // A descriptor beyond what select() can hold is refused instead of overrunning its set.
    CRawSocket large(FD_SETSIZE + 10);
    // The code is the same as for a time-out, so a caller cannot tell the two apart by it.
    EXPECT_EQ(large.waitAvailable(CRawSocket::AvailableForRead, 10), DT_ERR_FAILED);
}
