#include "bm-transfers/Channels/CDownloadChannel.h"
#include "bm-transfers/Channels/CUploadChannel.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Channels/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;
using channel_test::EventRecorder;
using channel_test::FakeDownloadFile;
using channel_test::FakeUploadFile;

namespace
{

// Run-loop behaviour shared by both directions, shown on download channels against a scripted peer.
class ChannelRunTest : public channel_test::ChannelTest
{
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        m_path = localFile("part.dl");
        bremmel_test::writeFile(m_path, "");
    }

    Poco::SharedPtr<CDownloadChannel> download(const std::string& url, std::uint64_t size, std::uint32_t retries,
                                               EventRecorder& events, const std::string& path = std::string())
    {
        m_file.refresh = [url](std::string& out, bool) {
            out = url;
            return DT_SUCCESS;
        };
        Poco::SharedPtr<CDownloadChannel> c(
            new CDownloadChannel(CTransferChannelBase::PartFileSpec{path.empty() ? m_path : path, 0, size}, &m_file, 0,
                                 buffers(size + 1), true, ""));
        c->setMaxRetries(retries);
        events.attach(*c);
        return c;
    }
    std::vector<std::string> rowStates() { return rawColumn("SELECT State FROM DownloadChannelsDictionary"); }

    // A body that trickles, so that the channel is busy in its data phase for as long as a test needs.
    static PeerScript slowBody(std::size_t size)
    {
        PeerScript script;
        script.readHead().send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
        for (int i = 0; i < 200; ++i)
            script.send(std::string(10, 'b')).pause(50);
        return script.holdOpen();
    }

    FakeDownloadFile m_file;
    std::string m_path;
};

// Records stop callbacks; each must come exactly once.
struct StopAnswers
{
    std::function<void(bool)> callback()
    {
        return [this](bool answer) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(answer);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() >= count; });
    }
    std::vector<bool> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> answers;
};

} // namespace

TEST_F(ChannelRunTest, EndStatesOfCancelStopAndAnUnopenableFile)
{
    // Cancel returns once the thread has ended as canceled; the row holds 5.
    {
        ScriptedPeer peer;
        peer.onConnection(slowBody(2000));
        EventRecorder events;
        auto c = download(peer.url("/p"), 2000, 3, events);
        ASSERT_EQ(c->start(), 0);
        ASSERT_TRUE(events.waitForProgress(1));
        c->cancel();
        EXPECT_FALSE(c->isStarted());
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_CANCELED);
        EXPECT_EQ(rowStates(), std::vector<std::string>{"5"});
        rawExec("DELETE FROM DownloadChannelsDictionary");
    }
    // Stop ends it as stopped, takes back its progress and leaves the row as it was.
    {
        ScriptedPeer peer;
        peer.onConnection(slowBody(2000));
        EventRecorder events;
        StopAnswers stops;
        auto c = download(peer.url("/p"), 2000, 3, events);
        ASSERT_EQ(c->start(), 0);
        ASSERT_TRUE(events.waitForProgress(1));
        c->stopAsync(stops.callback());
        ASSERT_TRUE(stops.waitFor(1));
        EXPECT_EQ(stops.get(), std::vector<bool>{true});
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_STOPPED);
        EXPECT_EQ(events.net(), 0);
        EXPECT_EQ(rowStates(), std::vector<std::string>{"1"});
        rawExec("DELETE FROM DownloadChannelsDictionary");
    }
    // A local file that cannot be opened: {2, 1} at once, no connection, no retry, row untouched.
    {
        ScriptedPeer peer;
        EventRecorder events;
        auto c = download(peer.url("/p"), 100, 3, events, localFile("missing/part.dl"));
        ASSERT_EQ(c->start(), 0);
        ASSERT_TRUE(events.waitForEnd());
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR);
        EXPECT_EQ(events.last().errorType, transfer_defs::FILE_ERROR_LOCAL_FILE);
        EXPECT_EQ(peer.connectionCount(), 0u);
        EXPECT_EQ(rowStates(), std::vector<std::string>{"1"});
    }
}

TEST_F(ChannelRunTest, AttemptLimitOfZeroStillMeansOneRealAttempt)
{
    // A redirect is retried without counting; with a limit of 0 that must not end the run as completed.
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().send("HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\n").close());
    peer.onConnection(PeerScript().readHead().send("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n").close());
    EventRecorder events;
    auto c = download(peer.url("/a"), 100, 0, events);
    ASSERT_EQ(c->start(), 0);
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR);
    EXPECT_EQ(events.last().errorType, transfer_defs::FILE_ERROR_CONNECTION);
    EXPECT_TRUE(peer.waitForFinished(2));
    EXPECT_EQ(peer.connectionCount(), 2u);
}

TEST_F(ChannelRunTest, StopCallbackComesExactlyOnceWhateverTheState)
{
    // Never ran: true at once. Ended: false at once.
    {
        EventRecorder events;
        StopAnswers stops;
        auto c = download("http://127.0.0.1:9/x", 10, 1, events, localFile("missing/x"));
        c->stopAsync(stops.callback());
        ASSERT_EQ(c->start(), 0);
        ASSERT_TRUE(events.waitForEnd());
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return !c->isStarted(); }));
        c->stopAsync(stops.callback());
        EXPECT_EQ(stops.get(), (std::vector<bool>{true, false}));
    }
    // Paused: the thread wakes, reports 1, ends stopped; each of two requests gets one answer.
    {
        ScriptedPeer peer;
        EventRecorder events;
        StopAnswers stops;
        auto c = download(peer.url("/p"), 10, 1, events);
        c->pause();
        ASSERT_EQ(c->start(), 0);
        ASSERT_TRUE(events.waitForState(ITransferChannel::STATE_PAUSED));
        c->stopAsync(stops.callback());
        c->stopAsync(stops.callback());
        ASSERT_TRUE(stops.waitFor(2));
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return !c->isStarted(); }));
        // The first request ended the run as asked; the second came while it ended or after (then false).
        ASSERT_EQ(stops.get().size(), 2u);
        EXPECT_TRUE(stops.get()[0]);
        EXPECT_EQ(events.stateValues(), (std::vector<std::uint32_t>{1, 4, 1, 6}));
        EXPECT_EQ(peer.connectionCount(), 0u);
    }
    // Being canceled: false at once, and the callback is never called again.
    {
        FakeUploadFile file;
        std::mutex gate;
        std::condition_variable opened;
        bool release = false;
        bool waiting = false;
        file.details = [&](std::string&, channel_test::Headers&, std::vector<unsigned char>&) {
            std::unique_lock<std::mutex> lock(gate);
            waiting = true;
            opened.notify_all();
            opened.wait(lock, [&] { return release; });
            return DT_ERR_FAILED;
        };
        bremmel_test::writeFile(m_path, "0123456789");
        EventRecorder events;
        StopAnswers stops;
        Poco::SharedPtr<CUploadChannel> c(new CUploadChannel("http://127.0.0.1:9/x",
                                                             CTransferChannelBase::PartFileSpec{m_path, 0, 10},
                                                             channel_test::Headers(), &file, 0, buffers(11), false));
        events.attach(*c);
        ASSERT_EQ(c->start(), 0);
        {
            std::unique_lock<std::mutex> lock(gate);
            ASSERT_TRUE(opened.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }));
        }
        // The file's wait holds no channel lock: stop requests and queries answer meanwhile.
        EXPECT_FALSE(c->isPaused());
        std::thread canceller([&] { c->cancel(); });
        ASSERT_TRUE(bremmel_test::waitUntil([&] {
            c->stopAsync(stops.callback());
            return !stops.get().empty() && !stops.get().front();
        }));
        {
            std::lock_guard<std::mutex> lock(gate);
            release = true;
            opened.notify_all();
        }
        canceller.join();
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_CANCELED);
        for (bool answer : stops.get())
            EXPECT_FALSE(answer);
    }
}

TEST_F(ChannelRunTest, LastReferenceDroppedOnTheChannelsOwnThreadNeitherHangsNorLeaks)
{
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789").close());
    EventRecorder events;
    std::atomic<bool> dropped(false);
    auto holder = std::make_shared<Poco::SharedPtr<CDownloadChannel>>(download(peer.url("/p"), 10, 1, events));
    // The subscriber lets go of the channel from its final state event, on the channel's thread.
    events.onStateHook = [holder, &dropped](const ITransferChannel::StateEventData& data) {
        if (data.state == ITransferChannel::STATE_COMPLETED)
        {
            *holder = nullptr;
            dropped = true;
        }
    };
    ASSERT_EQ((*holder)->start(), 0);
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_TRUE(dropped);
    ASSERT_TRUE(
        bremmel_test::waitUntil([&] { return logText().find("Destroying channel. Url: ") != std::string::npos; }));
    events.onStateHook = nullptr;
}

TEST_F(ChannelRunTest, SettingsWhileRunningAndRestartAfterTheEnd)
{
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().send("HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n").close());
    peer.onConnection(PeerScript().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd").close());
    EventRecorder events;
    auto c = download(peer.url("/p"), 4, 1, events);
    ASSERT_EQ(c->start(), 0);
    c->setMaxRetries(5); // ignored while the thread runs
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR);
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return !c->isStarted(); }));
    EXPECT_EQ(peer.connectionCount(), 1u);

    // A channel whose thread ended runs again from the start.
    ASSERT_EQ(c->start(), 0);
    ASSERT_TRUE(events.waitForState(ITransferChannel::STATE_COMPLETED));
    EXPECT_EQ(bremmel_test::readFile(m_path), "abcd");
}
