#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using bm_transfers::CTrasfersAsyncTasksExecutor;
using bm_transfers::dt_error;
using bm_transfers::TaskEndNotification;
using Executor = CTrasfersAsyncTasksExecutor;

namespace
{

constexpr auto LIMIT = std::chrono::seconds(20);

// Shared by the tasks of one test: how many run now, the most that ran at once, the order they
// started in, and a gate that holds them inside exec until the test opens it.
struct TaskBoard
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int mostAtOnce = 0;
    std::vector<std::string> started;

    void openGate()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool waitRunning(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, LIMIT, [&] { return running == n; });
    }
    std::vector<std::string> startOrder()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return started;
    }
};

class BoardTask : public Executor::IAsyncTask
{
public:
    BoardTask(TaskBoard& board, std::string name, dt_error result = bm_transfers::DT_SUCCESS, bool gated = true)
        : m_board(board), m_name(std::move(name)), m_result(result), m_gated(gated)
    {}

    dt_error exec(Executor::CTaskParamsHolder& params) override
    {
        {
            std::unique_lock<std::mutex> lock(m_board.mutex);
            ++m_board.running;
            if (m_board.running > m_board.mostAtOnce)
                m_board.mostAtOnce = m_board.running;
            m_board.started.push_back(m_name);
            m_board.changed.notify_all();
            if (m_gated)
                m_board.changed.wait_for(lock, LIMIT, [this] { return m_board.open; });
            --m_board.running;
            m_board.changed.notify_all();
        }
        ++runs;
        if (throws)
            throw std::runtime_error("task blew up");
        if (auto* p = params.as<Params>())
            seenParam = p->value;
        return m_result;
    }

    struct Params : Executor::IAsyncTaskParams
    {
        explicit Params(int v) : value(v) {}
        int value;
    };

    std::atomic<int> runs{0};
    std::atomic<int> seenParam{0};
    bool throws = false;

private:
    TaskBoard& m_board;
    std::string m_name;
    dt_error m_result;
    bool m_gated;
};

// Records the calls of one completion callback.
struct CallbackLog
{
    std::atomic<int> calls{0};
    std::atomic<dt_error> last{0};
    std::function<void(dt_error)> callback()
    {
        return [this](dt_error result) {
            last = result;
            ++calls;
        };
    }
};

bool ended(Poco::SharedPtr<TaskEndNotification> notification)
{
    return notification->endEvent.tryWait(20000);
}

class TaskExecutorTest : public bremmel_engine_test::EngineLogFixture
{
};

} // namespace

TEST_F(TaskExecutorTest, ResultReachesCallbackAndNotificationWithTheParameters)
{
    TaskBoard board;
    board.openGate();
    BoardTask task(board, "t", 11);
    CallbackLog log;
    Executor executor(2);
    auto notification = executor.enqueue(&task, new BoardTask::Params(5), log.callback(), false);
    ASSERT_TRUE(ended(notification));
    EXPECT_EQ(notification->result, 11u);
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.last.load(), 11u);
    EXPECT_EQ(task.seenParam.load(), 5);
}

TEST_F(TaskExecutorTest, QueueingAPendingTaskAgainReplacesItsEntryAtTheRequestedEnd)
{
    TaskBoard board;
    BoardTask blocker(board, "blocker");
    BoardTask a(board, "a", 0, false), b(board, "b", 0, false);
    CallbackLog first, second;
    Executor executor(1);
    executor.enqueue(&blocker, nullptr, nullptr, false);
    ASSERT_TRUE(board.waitRunning(1));
    executor.enqueue(&b, nullptr, first.callback(), false);
    executor.enqueue(&a, nullptr, nullptr, false);
    // b again, now at the front: the earlier entry goes, its callback never runs.
    auto again = executor.enqueue(&b, nullptr, second.callback(), true);
    board.openGate();
    ASSERT_TRUE(ended(again));
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return a.runs.load() == 1; }));
    EXPECT_EQ(board.startOrder(), (std::vector<std::string>{"blocker", "b", "a"}));
    EXPECT_EQ(b.runs.load(), 1);
    EXPECT_EQ(first.calls.load(), 0);
    EXPECT_EQ(second.calls.load(), 1);
}

TEST_F(TaskExecutorTest, BackEntriesRunInQueueOrderAndFrontEntriesBeforeThemNewestFirst)
{
    TaskBoard board;
    BoardTask blocker(board, "blocker");
    BoardTask b1(board, "back1", 0, false), b2(board, "back2", 0, false);
    BoardTask f1(board, "front1", 0, false), f2(board, "front2", 0, false);
    Executor executor(1);
    executor.enqueue(&blocker, nullptr, nullptr, false);
    ASSERT_TRUE(board.waitRunning(1));
    executor.enqueue(&b1, nullptr, nullptr, false);
    executor.enqueue(&f1, nullptr, nullptr, true);
    executor.enqueue(&b2, nullptr, nullptr, false);
    auto last = executor.enqueue(&f2, nullptr, nullptr, true);
    EXPECT_TRUE(executor.atLeastOnePending());
    board.openGate();
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return board.startOrder().size() == 5; }));
    EXPECT_EQ(board.startOrder(), (std::vector<std::string>{"blocker", "front2", "front1", "back1", "back2"}));
    EXPECT_TRUE(ended(last));
}

TEST_F(TaskExecutorTest, NoMoreTasksRunAtOnceThanTheCapacity)
{
    TaskBoard board;
    std::vector<std::unique_ptr<BoardTask>> tasks;
    std::vector<Poco::SharedPtr<TaskEndNotification>> ends;
    Executor executor(2);
    for (int i = 0; i < 5; ++i)
    {
        tasks.push_back(std::make_unique<BoardTask>(board, "t" + std::to_string(i)));
        ends.push_back(executor.enqueue(tasks.back().get(), nullptr, nullptr, false));
    }
    ASSERT_TRUE(board.waitRunning(2));
    board.openGate();
    for (auto& end : ends)
        ASSERT_TRUE(ended(end));
    EXPECT_EQ(board.mostAtOnce, 2);
    EXPECT_EQ(board.startOrder().size(), 5u);
}

TEST_F(TaskExecutorTest, AThrowingTaskIsLoggedEndsAsFailedAndCanBeQueuedAgain)
{
    TaskBoard board;
    board.openGate();
    BoardTask task(board, "t", 0, false);
    task.throws = true;
    CallbackLog log;
    Executor executor(1);
    auto notification = executor.enqueue(&task, nullptr, log.callback(), false);
    ASSERT_TRUE(ended(notification));
    EXPECT_EQ(notification->result, bm_transfers::DT_ERR_FAILED);
    EXPECT_EQ(log.last.load(), bm_transfers::DT_ERR_FAILED);

    // Neither a new entry of the same task nor its dequeue may wait for the failed run.
    task.throws = false;
    auto again = executor.enqueue(&task, nullptr, nullptr, false);
    ASSERT_TRUE(ended(again));
    executor.dequeue(&task);
    EXPECT_EQ(task.runs.load(), 2);
    EXPECT_TRUE(logged("Task Executor: exception in a task, it ends as failed: task blew up"));
}

TEST_F(TaskExecutorTest, AThrowingCompletionCallbackStillSignalsTheEnd)
{
    TaskBoard board;
    board.openGate();
    BoardTask task(board, "t", 3, false);
    Executor executor(1);
    auto notification = executor.enqueue(
        &task, nullptr, [](dt_error) { throw std::runtime_error("callback blew up"); }, false);
    ASSERT_TRUE(ended(notification));
    EXPECT_EQ(notification->result, 3u);
    executor.dequeue(&task);
    // Logged by the worker once the end is signalled.
    EXPECT_TRUE(bremmel_test::waitUntil(
        [&] { return logged("Task Executor: exception in the completion callback of a task: callback blew up"); }));
}

TEST_F(TaskExecutorTest, QueueingOrDequeuingARunningTaskWaitsForItsEnd)
{
    for (bool requeue : {true, false})
    {
        SCOPED_TRACE(requeue ? "enqueue" : "dequeue");
        TaskBoard board;
        BoardTask task(board, "t");
        CallbackLog log;
        Executor executor(2);
        executor.enqueue(&task, nullptr, log.callback(), false);
        ASSERT_TRUE(board.waitRunning(1));

        std::atomic<bool> returned{false};
        std::thread caller([&] {
            if (requeue)
                executor.enqueue(&task, nullptr, nullptr, false);
            else
                executor.dequeue(&task);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(returned.load()) << "returned while the task still ran";
        board.openGate();
        caller.join();
        // The callback of the run it waited for has run by then.
        EXPECT_EQ(log.calls.load(), 1);
        if (requeue)
        {
            ASSERT_TRUE(bremmel_test::waitUntil([&] { return task.runs.load() == 2; }));
        }
        else
        {
            EXPECT_EQ(task.runs.load(), 1);
        }
    }
}

TEST_F(TaskExecutorTest, DequeueDropsAPendingEntryAndReturnsAtOnceForAnUnknownTask)
{
    TaskBoard board;
    BoardTask blocker(board, "blocker");
    BoardTask pending(board, "pending", 0, false);
    BoardTask stranger(board, "stranger", 0, false);
    CallbackLog log;
    Executor executor(1);
    auto blockerEnd = executor.enqueue(&blocker, nullptr, nullptr, false);
    ASSERT_TRUE(board.waitRunning(1));
    auto pendingEnd = executor.enqueue(&pending, nullptr, log.callback(), false);
    executor.dequeue(&stranger);
    executor.dequeue(&pending);
    EXPECT_FALSE(executor.atLeastOnePending());
    board.openGate();
    ASSERT_TRUE(ended(blockerEnd));
    executor.dequeue(&blocker);
    EXPECT_EQ(pending.runs.load(), 0);
    EXPECT_EQ(log.calls.load(), 0);
    EXPECT_FALSE(pendingEnd->hasEnded());
}

// With many tasks queued (as a restore queues one per stored file), every dequeue and every queueing
// again finds that task's own entry: the others keep theirs, in their order, and each task that ran
// can be queued again and runs again.
TEST_F(TaskExecutorTest, ManyQueuedTasksEachKeepTheirOwnEntry)
{
    TaskBoard board;
    BoardTask blocker(board, "blocker");
    std::vector<std::unique_ptr<BoardTask>> tasks;
    for (int i = 0; i < 200; ++i)
        tasks.push_back(std::make_unique<BoardTask>(board, std::to_string(i), 0, false));
    Executor executor(1);
    auto blockerEnd = executor.enqueue(&blocker, nullptr, nullptr, false);
    ASSERT_TRUE(board.waitRunning(1));
    for (auto& task : tasks)
        executor.enqueue(task.get(), nullptr, nullptr, false);
    // Every third one leaves; 100 goes to the front, 101 to the back; dequeuing 0 twice is harmless.
    for (std::size_t i = 0; i < tasks.size(); i += 3)
        executor.dequeue(tasks[i].get());
    executor.dequeue(tasks[0].get());
    executor.enqueue(tasks[100].get(), nullptr, nullptr, true);
    executor.enqueue(tasks[101].get(), nullptr, nullptr, false);
    std::vector<std::string> expected{"blocker", "100"};
    for (std::size_t i = 0; i < tasks.size(); ++i)
    {
        if (i % 3 != 0 && i != 100 && i != 101)
            expected.push_back(std::to_string(i));
    }
    expected.push_back("101");
    board.openGate();
    ASSERT_TRUE(ended(blockerEnd));
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return board.startOrder().size() == expected.size(); }));
    EXPECT_EQ(board.startOrder(), expected);

    // Queued again after their runs, the same objects run once more.
    std::vector<Poco::SharedPtr<TaskEndNotification>> again;
    for (std::size_t i = 1; i < tasks.size(); i += 3)
        again.push_back(executor.enqueue(tasks[i].get(), nullptr, nullptr, false));
    for (auto& end : again)
        ASSERT_TRUE(ended(end));
    for (std::size_t i = 0; i < tasks.size(); ++i)
        EXPECT_EQ(tasks[i]->runs.load(), i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 1) << "task " << i;
}

TEST_F(TaskExecutorTest, ShrinkingWhileTwoRunInterruptsNeitherAndThenRunsOneAtATime)
{
    TaskBoard board;
    BoardTask a(board, "a"), b(board, "b");
    Executor executor(2);
    auto aEnd = executor.enqueue(&a, nullptr, nullptr, false);
    auto bEnd = executor.enqueue(&b, nullptr, nullptr, false);
    ASSERT_TRUE(board.waitRunning(2));
    executor.setWorkers(1);

    TaskBoard later;
    std::vector<std::unique_ptr<BoardTask>> tasks;
    std::vector<Poco::SharedPtr<TaskEndNotification>> ends;
    for (int i = 0; i < 4; ++i)
    {
        tasks.push_back(std::make_unique<BoardTask>(later, "l" + std::to_string(i)));
        ends.push_back(executor.enqueue(tasks.back().get(), nullptr, nullptr, false));
    }
    board.openGate();
    ASSERT_TRUE(ended(aEnd));
    ASSERT_TRUE(ended(bEnd));
    EXPECT_EQ(a.runs.load() + b.runs.load(), 2);
    ASSERT_TRUE(later.waitRunning(1));
    later.openGate();
    for (auto& end : ends)
        ASSERT_TRUE(ended(end));
    EXPECT_EQ(later.mostAtOnce, 1);
    EXPECT_TRUE(logged("Task Executor: Decreasing number of running workers by 1"));
}

TEST_F(TaskExecutorTest, GrowingStartsWorkersForTheWaitingEntries)
{
    TaskBoard board;
    std::vector<std::unique_ptr<BoardTask>> tasks;
    std::vector<Poco::SharedPtr<TaskEndNotification>> ends;
    Executor executor(1);
    for (int i = 0; i < 3; ++i)
    {
        tasks.push_back(std::make_unique<BoardTask>(board, "t" + std::to_string(i)));
        ends.push_back(executor.enqueue(tasks.back().get(), nullptr, nullptr, false));
    }
    ASSERT_TRUE(board.waitRunning(1));
    executor.setWorkers(3);
    ASSERT_TRUE(board.waitRunning(3));
    board.openGate();
    for (auto& end : ends)
        ASSERT_TRUE(ended(end));
}

TEST_F(TaskExecutorTest, AWorkerCountBelowOneStillRunsTasks)
{
    TaskBoard board;
    board.openGate();
    BoardTask first(board, "first", 0, false), second(board, "second", 0, false);
    Executor executor(0);
    ASSERT_TRUE(ended(executor.enqueue(&first, nullptr, nullptr, false)));
    executor.setWorkers(0);
    executor.setWorkers(-3);
    ASSERT_TRUE(ended(executor.enqueue(&second, nullptr, nullptr, false)));
}

TEST_F(TaskExecutorTest, DestructionWaitsForTheRunningTaskAndRunsNothingPending)
{
    TaskBoard board;
    BoardTask running(board, "running");
    BoardTask pending(board, "pending", 0, false);
    CallbackLog runningLog, pendingLog;
    auto executor = std::make_unique<Executor>(1);
    executor->enqueue(&running, nullptr, runningLog.callback(), false);
    ASSERT_TRUE(board.waitRunning(1));
    auto pendingEnd = executor->enqueue(&pending, nullptr, pendingLog.callback(), false);

    auto destroyed = std::async(std::launch::async, [&] { executor.reset(); });
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "destroyed while a task still ran";
    board.openGate();
    ASSERT_EQ(destroyed.wait_for(LIMIT), std::future_status::ready);
    EXPECT_EQ(runningLog.calls.load(), 1);
    EXPECT_EQ(pending.runs.load(), 0);
    EXPECT_EQ(pendingLog.calls.load(), 0);
    EXPECT_FALSE(pendingEnd->hasEnded());
}

namespace
{

// A task whose completion callback owns the last reference to something that dequeues the task when
// it goes, as a file does in its destructor.
struct DequeueOnDestruction
{
    Executor* executor;
    Executor::IAsyncTask* task;
    ~DequeueOnDestruction() { executor->dequeue(task); }
};

} // namespace

TEST_F(TaskExecutorTest, WhatTheCallbackCapturedIsReleasedWithoutTheExecutorLock)
{
    TaskBoard board;
    board.openGate();
    BoardTask task(board, "t", 0, false), next(board, "next", 0, false);
    Executor executor(1);
    std::atomic<bool> called{false};
    {
        auto owner = std::make_shared<DequeueOnDestruction>(DequeueOnDestruction{&executor, &task});
        // The notification is not kept: the worker drops the last reference to the callback.
        executor.enqueue(
            &task, nullptr, [owner, &called](dt_error) { called = true; }, false);
    }
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return called.load(); }));
    // The worker that released the entry must still be alive and free.
    ASSERT_TRUE(ended(executor.enqueue(&next, nullptr, nullptr, false)));
}
