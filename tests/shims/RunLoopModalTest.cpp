#include "shims/macos/RunLoop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using macos_shim::RunLoop;
using macos_shim::RunLoopSource;

// A loop of its own per test, run on the test's thread as the main thread runs the application's.
class RunLoopModalTest : public ::testing::Test
{
protected:
    void SetUp() override { m_loop->addSource(m_source); }

    void post(std::function<void()> work) { m_source.signal(std::move(work)); }

    const std::shared_ptr<RunLoop> m_loop = std::make_shared<RunLoop>();
    RunLoopSource m_source;
    // Sessions are named by any address.
    const int m_outer = 0;
    const int m_inner = 0;
};

TEST_F(RunLoopModalTest, WorkFromAnotherThreadRunsInsideTheSessionUntilItIsStopped)
{
    std::vector<std::string> ran;
    std::thread worker([&] {
        post([&] { ran.push_back("first"); });
        post([&] {
            ran.push_back("second");
            std::thread([&] { EXPECT_TRUE(m_loop->stopModal(&m_outer, 7)); }).join();
        });
    });
    EXPECT_EQ(m_loop->runModal(&m_outer, std::chrono::seconds(30)), 7);
    worker.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(m_loop->modalSession(), nullptr);
}

// Stopping the outer session while an inner one runs ends neither at once: the inner goes on
// until it is stopped itself, and the outer returns right after it.
TEST_F(RunLoopModalTest, StoppedOuterSessionEndsOnceTheInnerOneReturns)
{
    std::vector<std::string> events;
    post([&] {
        post([&] {
            EXPECT_TRUE(m_loop->stopModal(&m_outer));
            post([&] {
                events.push_back(m_loop->modalSession() == &m_inner ? "inner runs on" : "inner ended");
                m_loop->stopModal(&m_inner);
            });
        });
        EXPECT_EQ(m_loop->runModal(&m_inner, std::chrono::seconds(30)), RunLoop::kModalResponseStop);
        events.push_back("inner returned");
        post([&] { events.push_back("ran after the outer was stopped"); });
    });
    EXPECT_EQ(m_loop->runModal(&m_outer, std::chrono::seconds(30)), RunLoop::kModalResponseStop);
    EXPECT_EQ(events, (std::vector<std::string>{"inner runs on", "inner returned"}));
    EXPECT_EQ(m_loop->runPending(), 1U);
}

// The innermost form ends whatever session runs innermost.
TEST_F(RunLoopModalTest, PlainStopEndsTheInnermostSession)
{
    EXPECT_FALSE(m_loop->stopModal());
    post([&] {
        post([&] { EXPECT_TRUE(m_loop->stopModal(3)); });
        EXPECT_EQ(m_loop->runModal(&m_inner, std::chrono::seconds(30)), 3);
        m_loop->stopModal(4);
    });
    EXPECT_EQ(m_loop->runModal(&m_outer, std::chrono::seconds(30)), 4);
}

// A stop for a session that is not running is dropped, not kept for a later run of it.
TEST_F(RunLoopModalTest, StopOfASessionThatIsNotRunningIsIgnored)
{
    EXPECT_FALSE(m_loop->stopModal(&m_outer));
    bool ran = false;
    post([&] { ran = true; });
    EXPECT_EQ(m_loop->runModal(&m_outer, std::chrono::milliseconds(50)), RunLoop::kModalResponseAbort);
    EXPECT_TRUE(ran);
}

// stop() belongs to run(): it does not end a modal session, and the run it was meant for ends later.
TEST_F(RunLoopModalTest, StopOfTheLoopLeavesTheSessionRunning)
{
    bool afterStop = false;
    post([&] { m_loop->stop(); });
    post([&] {
        afterStop = true;
        m_loop->stopModal(&m_outer);
    });
    EXPECT_EQ(m_loop->runModal(&m_outer, std::chrono::seconds(30)), RunLoop::kModalResponseStop);
    EXPECT_TRUE(afterStop);
    m_loop->run(); // ends at once: the earlier stop() is still pending
}

TEST_F(RunLoopModalTest, WorkThatThrowsLeavesTheSession)
{
    post([] { throw std::runtime_error("boom"); });
    EXPECT_THROW(m_loop->runModal(&m_outer, std::chrono::seconds(30)), std::runtime_error);
    EXPECT_EQ(m_loop->modalSession(), nullptr);
    EXPECT_FALSE(m_loop->stopModal(&m_outer));
}

} // namespace
