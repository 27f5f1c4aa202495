/*
 * Drives a channel's data phase on the test's own thread, without a network, a real file or real
 * waiting. PumpChannel exposes transfer() as pump() and answers its read, send and completion
 * calls from hooks; its fake clock moves only when a sleep or a hook steps it, so pass sizes and
 * sleeps come out exact. FakeBufferManager caps a pass by its buffer size and can refuse leases.
 * The fixture's make() joins both to one event recorder. Hooks, limits and shortages go in after
 * make() and before pump(), which returns once the data phase has ended.
 */
#include "bm-transfers/Buffers/CTransferBuffer.h"
#include "bm-transfers/Channels/CTransferChannelBase.h"
#include "tests/transfers/Channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace bm_transfers;
using channel_test::EventRecorder;
using channel_test::FakeUploadFile;

namespace
{

// Lends one buffer of a fixed size, after failing a given number of leases for lack of memory.
class FakeBufferManager : public ITransferBufferManager
{
public:
    explicit FakeBufferManager(std::size_t bufferSize) : m_memory(bufferSize) {}

    int shortages = 0;      // leases still to fail; -1 fails every one
    std::size_t leases = 0; // successful leases

    void allocateMemoryPool(unsigned long long) override {}
    void deallocateMemoryPool() override {}
    bool isAllocated() override { return true; }
    CTransferBufferRef getBufferRef(unsigned long long maxSize) override
    {
        return CTransferBufferRef(this, getBuffer(maxSize));
    }
    // Each successful lease destroys the buffer object of the one before and lays a new one over
    // the same memory, so a reference from an earlier lease must not be used after it.
    CTransferBuffer& getBuffer(unsigned long long maxSize) override
    {
        if (shortages != 0)
        {
            if (shortages > 0)
                --shortages;
            throw CInsufficientMemoryException();
        }
        ++leases;
        // The smaller of request and memory wins: asking for 10000 bytes of a 4096-byte manager
        // leases 4096.
        m_buffer.reset(new CTransferBuffer(m_memory.data(), std::min<unsigned long long>(maxSize, m_memory.size())));
        return *m_buffer;
    }
    void releaseBuffer(CTransferBuffer&) override {}
    void updateTransferSpeed(unsigned long long) override {}

private:
    std::vector<char> m_memory;
    std::unique_ptr<CTransferBuffer> m_buffer;
};

// A channel whose data phase the test drives directly: bytes come from and go to hooks of the test,
// time comes from a clock the test steps.
class PumpChannel : public CTransferChannelBase
{
public:
    PumpChannel(FakeUploadFile& parent, std::uint64_t size, Poco::SharedPtr<ITransferBufferManager> buffers)
        : CTransferChannelBase("http://127.0.0.1:9/part", PartFileSpec{"", 0, size}, &parent, 0, std::move(buffers),
                               true, false)
    {
        // The hooks read clock, sleeps and sleepScale through this, which works because the
        // constructor body runs after those members are initialised.
        PumpTiming timing;
        timing.now = [this] { return clock; };
        timing.sleep = [this](long ms) {
            sleeps.push_back(ms);
            // Timestamps count microseconds, so at the default scale a sleep of 700 ms moves the
            // clock by 700000.
            clock += static_cast<Poco::Timestamp::TimeDiff>(ms) * sleepScale;
        };
        setPumpTiming(timing);
    }
    // Called here rather than left to the base destructor, where the overrides and hooks below are
    // already gone.
    ~PumpChannel() override { stopThread(); }

    // Runs the whole data phase on the calling thread; m_dummyFile only fills the file argument.
    dt_error pump(std::uint64_t remaining, std::uint64_t& moved) { return transfer(m_dummyFile, remaining, moved); }
    void progress(std::uint64_t remaining) { sendProgressEvent(remaining); }
    void setHighWaterMark(std::uint64_t mark) { m_progressHighWaterMark = mark; }
    // Writes the state directly, with no event and no thread involved, so a hook can change it in
    // the middle of a pass.
    void setState(State state) { m_state = state; }

    Poco::Timestamp clock;
    // Microseconds the fake clock advances per millisecond slept.
    Poco::Timestamp::TimeDiff sleepScale = 1000;
    std::vector<long> sleeps;
    std::vector<std::uint64_t> passes; // bytes produced per pass
    // Runs at each pass, before the bytes are produced; answers the hook's code.
    std::function<dt_error(std::size_t pass)> beforePass;
    std::function<dt_error()> sendResult;
    dt_error completeResult = DT_SUCCESS;

protected:
    // The hook gets the index of the pass under way, since passes holds the finished reads. A
    // failing code returns before count and passes are touched, so a failed read leaves no entry.
    dt_error onGetData(ILocalFile&, char* buffer, std::uint64_t capacity, std::uint64_t& count) override
    {
        if (beforePass)
        {
            const dt_error code = beforePass(passes.size());
            if (code != DT_SUCCESS)
                return code;
        }
        std::fill(buffer, buffer + capacity, 'x');
        count = capacity;
        passes.push_back(capacity);
        return DT_SUCCESS;
    }
    dt_error onSendData(ILocalFile&, char*, std::uint64_t length, std::uint64_t& count) override
    {
        if (sendResult)
        {
            const dt_error code = sendResult();
            if (code != DT_SUCCESS)
                return code;
        }
        count = length;
        return DT_SUCCESS;
    }
    dt_error onTransferComplete() override { return completeResult; }
    bool isRangeRequestSupported() override { return true; }
    ILocalFile::open_mode_t getFileOpenMode() override { return 0; }
    void onDbStateModify(State) override {}

private:
    class NoFile : public ILocalFile
    {
    public:
        bool Open(const std::string&, open_mode_t) override { return true; }
        void Close() override {}
        bool WriteBuffer(const void*, int) override { return true; }
        bool ReadBuffer(void*, int, unsigned&) override { return false; }
        bool Seek(long long) override { return true; }
    } m_dummyFile;
};

class ChannelPumpTest : public channel_test::ChannelTest
{
protected:
    bool logHas(const std::string& line) const { return logText().find(line) != std::string::npos; }

    // m_buffers is a plain pointer for setting shortages; the shared pointer handed to the channel
    // owns the manager. Use it only while the latest channel lives, as a second make() redirects
    // it.
    std::unique_ptr<PumpChannel> make(std::uint64_t size, std::size_t bufferSize)
    {
        m_buffers = new FakeBufferManager(bufferSize);
        auto channel = std::make_unique<PumpChannel>(m_file, size, Poco::SharedPtr<ITransferBufferManager>(m_buffers));
        m_events.attach(*channel);
        return channel;
    }

    FakeUploadFile m_file;
    FakeBufferManager* m_buffers = nullptr;
    EventRecorder m_events;
};

} // namespace

TEST_F(ChannelPumpTest, SpeedBudgetSplitsPassesAndSleepsOutEachUsedUpWindow)
{
    // The 1 MiB buffer never limits a pass, so the budget of 1000 bytes a second does. A pass that
    // uses it up took 300 ms of its window, leaving 700 ms to sleep.
    auto channel = make(2500, 1 << 20);
    channel->setMaxTransferSpeed(1000);
    // Producing each pass takes 300 ms of the fake clock.
    channel->beforePass = [&](std::size_t) {
        channel->clock += 300000;
        return DT_SUCCESS;
    };
    std::uint64_t moved = 0;
    EXPECT_EQ(channel->pump(2500, moved), DT_SUCCESS);
    EXPECT_EQ(moved, 2500u);
    EXPECT_EQ(channel->passes, (std::vector<std::uint64_t>{1000, 1000, 500}));
    // Each window of a used-up budget lasts one second from its start; the last pass leaves budget.
    EXPECT_EQ(channel->sleeps, (std::vector<long>{700, 700}));
    EXPECT_EQ(m_events.net(), 2500);
}

TEST_F(ChannelPumpTest, WithoutLimitEachPassTakesWhatTheBufferHoldsAndNeverSleeps)
{
    auto channel = make(10000, 4096);
    std::uint64_t moved = 0;
    EXPECT_EQ(channel->pump(10000, moved), DT_SUCCESS);
    EXPECT_EQ(channel->passes, (std::vector<std::uint64_t>{4096, 4096, 1808}));
    EXPECT_TRUE(channel->sleeps.empty());
}

TEST_F(ChannelPumpTest, ChangedLimitAppliesFromTheNextPass)
{
    const struct
    {
        std::uint32_t before, after;
        std::size_t bufferSize;
    } cases[] = {
        {0, 1000, 4000},     // a limit set while running
        {10000, 1000, 4000}, // lowered below the budget still left in the window (6000)
    };
    for (const auto& c : cases)
    {
        auto channel = make(9000, c.bufferSize);
        channel->setMaxTransferSpeed(c.before);
        channel->beforePass = [&](std::size_t pass) {
            // The first pass already has its 4000 bytes of buffer when the limit changes, so the
            // new value first shows in passes[1].
            if (pass == 0)
                channel->setMaxTransferSpeed(c.after);
            return DT_SUCCESS;
        };
        std::uint64_t moved = 0;
        EXPECT_EQ(channel->pump(9000, moved), DT_SUCCESS);
        ASSERT_GE(channel->passes.size(), 2u);
        EXPECT_EQ(channel->passes[0], 4000u) << c.before;
        EXPECT_EQ(channel->passes[1], 1000u) << c.before;
        // The recorder outlives the channel of this round, so it is detached before the channel
        // goes.
        m_events.detach(*channel);
    }
}

TEST_F(ChannelPumpTest, BufferShortageRetriesQuietlyAndMovesNothingUntilALeaseSucceeds)
{
    auto channel = make(3000, 4096);
    // 25 refused leases mean 25 sleeps of 1 ms; the log gets the first refusal and then the 10th
    // and 20th, not one line per try.
    m_buffers->shortages = 25;
    std::uint64_t moved = 0;
    EXPECT_EQ(channel->pump(3000, moved), DT_SUCCESS);
    EXPECT_EQ(moved, 3000u);
    EXPECT_EQ(channel->passes, (std::vector<std::uint64_t>{3000}));
    EXPECT_EQ(channel->sleeps, std::vector<long>(25, 1));
    const std::string log = logText();
    EXPECT_EQ(count(log, "Exception caught when retrieving buffer: "), 1u) << log;
    EXPECT_EQ(count(log, "Exception caught when retrieving buffer after "), 2u);
    EXPECT_NE(log.find("Exception caught when retrieving buffer after 10 atempts"), std::string::npos);
    EXPECT_NE(log.find("Exception caught when retrieving buffer after 20 atempts"), std::string::npos);
    EXPECT_EQ(m_events.net(), 3000);
}

TEST_F(ChannelPumpTest, ShortageThatLastsAMinuteFailsTheAttempt)
{
    auto channel = make(3000, 4096);
    m_buffers->shortages = -1;
    channel->sleepScale = 1000000; // each millisecond slept is a second of the fake clock
    // Starts at 7 to show that pump() resets the count even when no byte moves.
    std::uint64_t moved = 7;
    EXPECT_EQ(channel->pump(3000, moved), DT_ERR_FAILED);
    EXPECT_EQ(moved, 0u);
    // One fake second passes per try, so the minute is over after about 60 sleeps; 62 leaves some
    // slack.
    EXPECT_LE(channel->sleeps.size(), 62u);
    EXPECT_TRUE(logHas("Exception caught when copying data to output buffer: Timeout waiting for buffer"));
    EXPECT_TRUE(logHas("Transfer channel: transfer error, data not sent: 3000"));
}

TEST_F(ChannelPumpTest, EveryFailureAnswersTwoAndCountsWhatMoved)
{
    const struct
    {
        const char* name;
        dt_error getCode, sendCode;
        const char* line;
    } cases[] = {
        {"read fails with a local file error", DT_ERR_LOCAL_FILE, DT_SUCCESS, "data not sent: 2000"},
        {"read fails", DT_ERR_SOCKET, DT_SUCCESS, "data not sent: 2000"},
        {"send fails", DT_SUCCESS, DT_ERR_TIMEOUT, "Transfer channel: Data send failure"},
    };
    for (const auto& c : cases)
    {
        auto channel = make(3000, 1000);
        // Three passes of 1000 bytes are due and the second fails, so 1000 bytes count and 2000
        // stay unsent. Bytes read but not sent do not count, and the specific code comes back as
        // DT_ERR_FAILED.
        channel->beforePass = [&](std::size_t pass) { return pass == 1 ? c.getCode : DT_SUCCESS; };
        int sends = 0;
        channel->sendResult = [&] { return ++sends == 2 ? c.sendCode : DT_SUCCESS; };
        std::uint64_t moved = 0;
        EXPECT_EQ(channel->pump(3000, moved), DT_ERR_FAILED) << c.name;
        EXPECT_EQ(moved, 1000u) << c.name;
        EXPECT_TRUE(logHas(c.line)) << c.name;
        m_events.detach(*channel);
    }
}

TEST_F(ChannelPumpTest, PauseCancelAndStopEndTheDataPhaseWithTheirCodes)
{
    const struct
    {
        ITransferChannel::State state;
        dt_error answer;
    } cases[] = {
        {ITransferChannel::STATE_PAUSED, DT_ERR_PAUSED},
        {ITransferChannel::STATE_CANCELED, DT_ERR_CANCELED},
        {ITransferChannel::STATE_STOPPED, DT_ERR_STOPPED},
    };
    for (const auto& c : cases)
    {
        auto channel = make(5000, 1000);
        channel->beforePass = [&](std::size_t pass) {
            // Changed inside the second of five passes while the hook still answers success, so
            // the returned code can only come from the state check after that pass.
            if (pass == 1)
                channel->setState(c.state);
            return DT_SUCCESS;
        };
        std::uint64_t moved = 0;
        EXPECT_EQ(channel->pump(5000, moved), c.answer);
        EXPECT_EQ(moved, 2000u); // the pass under way when the state changed still counts
        m_events.detach(*channel);
    }
}

TEST_F(ChannelPumpTest, NormalEndAnswersTheCompletionHookAndAPauseAfterTheLastByteDoesNotUndoIt)
{
    auto channel = make(2000, 1000);
    channel->completeResult = DT_ERR_UNEXPECTED_INTERIM;
    std::uint64_t moved = 0;
    EXPECT_EQ(channel->pump(2000, moved), DT_ERR_UNEXPECTED_INTERIM);

    auto paused = make(2000, 1000);
    paused->beforePass = [&](std::size_t pass) {
        // The second pass is the last of two, so nothing remains when the pause is seen and
        // completion wins.
        if (pass == 1)
            paused->setState(ITransferChannel::STATE_PAUSED);
        return DT_SUCCESS;
    };
    EXPECT_EQ(paused->pump(2000, moved), DT_SUCCESS);
    EXPECT_EQ(moved, 2000u);
}

TEST_F(ChannelPumpTest, ProgressNeverGoesBelowTheHighWaterMark)
{
    auto channel = make(1000, 1000);
    // The level is size minus remaining. At 800 only the 300 above the mark are reported, and the
    // mark moves up, so the same level again adds nothing.
    channel->setHighWaterMark(500);
    channel->progress(700); // level 300: below the mark
    EXPECT_EQ(m_events.net(), 0);
    channel->progress(200); // level 800
    EXPECT_EQ(m_events.net(), 300);
    channel->progress(200);
    EXPECT_EQ(m_events.net(), 300);
}
