/*
 * Checks on which thread, in which order and for how long posted tasks run. UI tasks wait in a
 * queue until the test thread pumps the loop, while IO tasks run on a thread that comes with
 * initialize and goes with CefShutdown. Tests capture locals by reference, so they wait for their
 * tasks or shut the framework down before those locals end.
 */
#include "tests/support/CefTestSupport.h"

#include "shims/cef/CefTask.h"

#include <atomic>
#include <thread>

using cef_test::CefTest;
using cef_test::pumpUntil;

TEST_F(CefTest, UiTasksRunOnlyWhenPumpedAndInPostOrder)
{
    std::vector<int> ran;
    ASSERT_TRUE(CefPostTask(TID_UI, [&] { ran.push_back(1); }));
    ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                                ran.push_back(2);
                                // Posted from inside a task: runs after, never inline.
                                CefPostTask(TID_UI, [&] { ran.push_back(4); });
                                ran.push_back(3);
                            })));
    EXPECT_TRUE(ran.empty());
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), ran);
}

TEST_F(CefTest, TasksFromOtherThreadsRunOnTheUiThread)
{
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    std::atomic<bool> offUi{true};
    std::atomic<bool> ranOnUi{false};
    std::thread worker([&] {
        offUi = !CefCurrentlyOn(TID_UI);
        CefPostTask(TID_UI, [&] { ranOnUi = CefCurrentlyOn(TID_UI); });
    });
    // The worker is finished before any pumping, so its task must still be waiting in the queue
    // and run here, on the UI thread.
    worker.join();
    EXPECT_TRUE(offUi);
    EXPECT_TRUE(pumpUntil([&] { return ranOnUi.load(); }));
}

TEST_F(CefTest, DelayedTaskWaitsForItsDelayAndShutdownDiscardsIt)
{
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration waited{};
    bool early = false;
    ASSERT_TRUE(CefPostDelayedTask(
        TID_UI, [&] { waited = std::chrono::steady_clock::now() - start; }, 150));
    ASSERT_TRUE(CefPostTask(TID_UI, [&] { early = true; }));
    // A zero duration stands for "not run yet". The undelayed task was posted second, yet must
    // have run by the time this wait ends.
    ASSERT_TRUE(pumpUntil([&] { return waited.count() != 0; }));
    EXPECT_TRUE(early);
    EXPECT_GE(waited, std::chrono::milliseconds(150));

    // Waiting and delayed work of a stopped framework never runs.
    bool late = false;
    ASSERT_TRUE(CefPostDelayedTask(
        TID_UI, [&] { late = true; }, 20));
    ASSERT_TRUE(CefPostTask(TID_UI, [&] { late = true; }));
    CefShutdown();
    // Pumping for 200 ms goes well past the 20 ms delay, so a task that had survived the shutdown
    // would show.
    EXPECT_FALSE(pumpUntil([&] { return late; }, std::chrono::milliseconds(200)));
}

TEST_F(CefTest, IoThreadExistsOnlyWhileTheFrameworkRuns)
{
    EXPECT_FALSE(CefPostTask(TID_IO, [] {}));
    ASSERT_TRUE(initialize(nullptr));
    std::atomic<bool> onIo{false};
    std::atomic<bool> uiThere{true};
    ASSERT_TRUE(CefPostTask(TID_IO, [&] {
        // Stored before onIo, because the test thread reads uiThere as soon as it sees onIo become
        // true.
        uiThere = CefCurrentlyOn(TID_UI);
        onIo = CefCurrentlyOn(TID_IO);
    }));
    EXPECT_TRUE(pumpUntil([&] { return onIo.load(); }));
    EXPECT_FALSE(uiThere);
    EXPECT_FALSE(CefCurrentlyOn(TID_IO));
    CefShutdown();
    EXPECT_FALSE(CefPostTask(TID_IO, [] {}));
    EXPECT_FALSE(CefPostTask(TID_FILE_BACKGROUND, [] {}));
}

TEST_F(CefTest, MessageLoopRunsUntilQuitFromATask)
{
    int ran = 0;
    CefPostTask(TID_UI, [&] { ++ran; });
    // The delay lets the plain task run first, so both are counted before the quit request makes
    // CefRunMessageLoop return.
    CefPostDelayedTask(
        TID_UI,
        [&] {
            ++ran;
            CefQuitMessageLoop();
        },
        10);
    CefRunMessageLoop();
    EXPECT_EQ(2, ran);
    EXPECT_TRUE(cef_shim::InProcessEngine::quitRequested());
}
