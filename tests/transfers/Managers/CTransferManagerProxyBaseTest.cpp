/*
 * Checks how the proxy follows system sleep and wake: it shuts down before the system may sleep,
 * and after a wake it starts again once the REST host is reachable. A counting subclass stands in
 * for a real manager, and its gates let a test hold a startup or shutdown half way. Simulated
 * power messages and reachability answers travel through the main run loop, so they arrive only
 * while the test runs that loop, whereas startup and shutdown are expected on other threads. The
 * last test exercises the task that deletes a finished reachability checker on its own.
 */
#include "bm-transfers/Managers/CTransferManagerProxyBase.h"
#include "Porting/IReachabilityChecker.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Managers/CReachabilityDestroyTask.h"
#include "shims/macos/PowerManagement.h"
#include "shims/macos/Reachability.h"
#include "shims/macos/RunLoop.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Managers/ManagersTestSupport.h"
#include "tests/transfers/Rest/RestTestFixture.h"

#include <Poco/TaskManager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace bm_transfers;
using bremmel_managers_test::RecordingGroupManager;
namespace power = macos_shim::power;
namespace reachability = macos_shim::reachability;
using std::chrono::milliseconds;

namespace
{

// The REST host of the service double.
const char kRestHost[] = "127.0.0.1";
// Also bounds the waits at the gates, so a gate that is never opened delays a test but cannot hang
// it for good.
constexpr milliseconds kLimit{20000};
// How long a test watches for something that must not happen.
constexpr milliseconds kQuiet{300};

// A derived proxy whose startup and shutdown only count, note their thread and whether the proxy's lock
// was held, and can be made to fail or to block until the test opens their gate.
class CountingProxy : public CTransferManagerProxyBase
{
public:
    explicit CountingProxy(CGroupManagerBase& groups)
    {
        CTransferManagerBase::Configuration configuration;
        init(configuration, groups, nullptr);
    }
    // A startup held at its gate goes on as the proxy goes.
    ~CountingProxy() override
    {
        // The gate is opened first because stopping the sleep handling waits for a running start,
        // which would otherwise sit at its gate for up to kLimit. Both calls belong in this
        // destructor: startup, shutdown and the members they use must still exist while a start or
        // shutdown can be running.
        openGate();
        stopSleepHandling();
    }

    void startup() override
    {
        // This mutex guards the test's own counters and gates and is separate from the proxy's
        // lock, which is only probed.
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_starts;
        m_startThread = std::this_thread::get_id();
        m_lockHeldInStartup = !tryProxyLock();
        m_changed.notify_all();
        // Waiting releases m_mutex, so the test can read the counters and open the gate meanwhile.
        // With the gate open, as it is by default, this returns at once.
        m_changed.wait_for(lock, kLimit, [this] { return m_startGateOpen; });
        // The start was counted before this point, so a failing one counts as well: after
        // failStarts(1) the first call raises the count to 1 and throws, and the second raises it
        // to 2 and succeeds.
        if (m_failStarts > 0)
        {
            --m_failStarts;
            throw std::runtime_error("engine refused to start");
        }
    }
    void shutdown() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Entry and end are counted apart, so a test can tell a shutdown that is still at its gate
        // from one that has finished.
        ++m_shutdownsEntered;
        m_shutdownThread = std::this_thread::get_id();
        m_lockHeldInShutdown = !tryProxyLock();
        m_changed.notify_all();
        m_changed.wait_for(lock, kLimit, [this] { return m_gateOpen; });
        ++m_shutdowns;
    }

    int starts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starts;
    }
    int shutdowns()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shutdowns;
    }
    int shutdownsEntered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shutdownsEntered;
    }
    std::thread::id startThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_startThread;
    }
    std::thread::id shutdownThread()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shutdownThread;
    }
    bool lockHeldInStartup()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lockHeldInStartup;
    }
    bool lockHeldInShutdown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lockHeldInShutdown;
    }
    void failStarts(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failStarts = count;
    }
    void closeGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateOpen = false;
    }
    void holdStartups()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Startups and shutdowns have separate gates, so one can be held while the other passes;
        // openGate opens both.
        m_startGateOpen = false;
    }
    void openGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gateOpen = true;
        m_startGateOpen = true;
        m_changed.notify_all();
    }

private:
    // Tells whether the proxy's lock is free by taking it for a moment. The callers ask from
    // inside startup and shutdown, so this relies on tryLock failing even when the calling thread
    // is the holder.
    bool tryProxyLock()
    {
        if (!m_lock.tryLock())
            return false;
        m_lock.unlock();
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_starts = 0;
    int m_shutdowns = 0;
    int m_shutdownsEntered = 0;
    int m_failStarts = 0;
    bool m_gateOpen = true;
    bool m_startGateOpen = true;
    bool m_lockHeldInStartup = false;
    bool m_lockHeldInShutdown = false;
    std::thread::id m_startThread;
    std::thread::id m_shutdownThread;
};

// The proxy with the service double as its REST end point; power messages and reachability answers come
// through the main thread's run loop, which the test runs.
class CTransferManagerProxyBaseTest : public bremmel_test::RestTestFixture
{
protected:
    void SetUp() override
    {
        RestTestFixture::SetUp();
        // State left by an earlier test is cleared before the proxy is built, so the new proxy
        // starts with no old messages or injected answers.
        power::reset();
        reachability::clearInjections();
        m_proxy = std::make_unique<CountingProxy>(m_groups);
    }
    void TearDown() override
    {
        // The proxy goes first because it was built on m_groups and may still have a check or a
        // start under way; the shims are reset only after it has gone.
        m_proxy.reset();
        // The executor goes with its last holder, before the log's folder does.
        std::shared_ptr<CTrasfersAsyncTasksExecutor> none;
        m_groups.setTaskExecutor(none);
        reachability::clearInjections();
        reachability::failScheduling(false);
        power::reset();
        RestTestFixture::TearDown();
    }

    bool runLoopUntil(const std::function<bool()>& done, milliseconds limit = kLimit)
    {
        return macos_shim::RunLoop::main()->runUntil(done, limit);
    }
    void runLoopFor(milliseconds time)
    {
        // The condition is never met, so the loop runs for the full time and gives an unwanted
        // event the chance to show up.
        macos_shim::RunLoop::main()->runUntil([] { return false; }, time);
    }
    // The system goes to sleep; answers whether it was let go to sleep.
    bool sleep()
    {
        // The id ties the later acknowledgement to this one message, so an answer to an earlier
        // sleep is not mistaken for it.
        const long id = power::deliverMessage(power::kMessageSystemWillSleep);
        return runLoopUntil([id] { return power::isAcknowledged(id); });
    }
    // The system has woken; the wake handler has run when this returns.
    void wake()
    {
        power::deliverMessage(power::kMessageSystemHasPoweredOn);
        macos_shim::RunLoop::main()->runPending();
    }

    RecordingGroupManager m_groups;
    std::unique_ptr<CountingProxy> m_proxy;
};

} // namespace

// The second sleep comes without a wake between: it must be acknowledged like the first, but must
// not shut down again.
TEST_F(CTransferManagerProxyBaseTest, TwoSleepsShutDownOnceOffTheMainThreadBeforeTheSystemSleeps)
{
    ASSERT_TRUE(sleep());
    EXPECT_EQ(1, m_proxy->shutdowns()) << "the system was let go to sleep only once the shutdown ended";
    // The test runs the main loop on its own thread, so a different id means the shutdown did not
    // occupy the loop that delivers the power messages.
    EXPECT_NE(std::this_thread::get_id(), m_proxy->shutdownThread());
    EXPECT_TRUE(m_proxy->lockHeldInShutdown());

    ASSERT_TRUE(sleep());
    EXPECT_EQ(1, m_proxy->shutdowns());
    EXPECT_TRUE(logged("CTransferManagerBase: Ignoring sleep notification, since already received one!"));
    EXPECT_EQ(0, m_proxy->starts());
}

// The wake is logged, yet no check is scheduled, because without a sleep before it there is
// nothing to bring back up.
TEST_F(CTransferManagerProxyBaseTest, AWakeWithoutASleepLeavesRunningTransfersAlone)
{
    wake();
    runLoopFor(kQuiet);
    EXPECT_EQ(0, m_proxy->starts());
    EXPECT_EQ(0U, reachability::scheduledTargets());
    EXPECT_TRUE(logged("CTransferManagerBase: Received wakeup notification, initiating reachability check"));

    // Nor does an answer that no check asked for.
    m_proxy->onHostResolved(true);
    runLoopFor(kQuiet);
    EXPECT_EQ(0, m_proxy->starts());
    EXPECT_TRUE(logged("Received reachability callback when it was not expected, skipping it"));
}

// Follows one full cycle: the host is unreachable at the wake, so a check stays scheduled and no
// start happens; when the host turns reachable, exactly one start follows.
TEST_F(CTransferManagerProxyBaseTest, AfterSleepTheProxyStartsOnceWhenTheHostBecomesReachable)
{
    reachability::injectReachability(kRestHost, false);
    ASSERT_TRUE(sleep());
    wake();
    EXPECT_EQ(1U, reachability::scheduledTargets());
    wake(); // the first check is still pending: no second one
    EXPECT_EQ(1U, reachability::scheduledTargets());
    runLoopFor(kQuiet);
    EXPECT_EQ(0, m_proxy->starts());

    reachability::injectReachability(kRestHost, true);
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 1; }));
    EXPECT_NE(std::this_thread::get_id(), m_proxy->startThread()) << "the answering thread is not held";
    EXPECT_TRUE(m_proxy->lockHeldInStartup());
    EXPECT_TRUE(logged("CTransferManagerBase: host name resolved, starting up"));
    // The finished check is deleted.
    ASSERT_TRUE(runLoopUntil([] { return reachability::scheduledTargets() == 0; }));

    // The host goes away and comes back after the check has finished. Nothing listens any more, so
    // the start count must stay at 1.
    reachability::injectReachability(kRestHost, false);
    reachability::injectReachability(kRestHost, true);
    runLoopFor(kQuiet);
    EXPECT_EQ(1, m_proxy->starts());
    EXPECT_EQ(1, m_proxy->shutdowns());

    // Running again: a further wake-up changes nothing, a further sleep shuts down again.
    wake();
    runLoopFor(kQuiet);
    EXPECT_EQ(1, m_proxy->starts());
    // The earlier repeated sleep was ignored, but this one follows a successful start, so it is a
    // new sleep and raises the shutdown count from 1 to 2.
    ASSERT_TRUE(sleep());
    EXPECT_EQ(2, m_proxy->shutdowns());
}

TEST_F(CTransferManagerProxyBaseTest, AHostReachableAtOnceStartsTheProxyOnce)
{
    ASSERT_TRUE(sleep());
    wake();
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 1; }));
    // The extra time after the first start would reveal a second one caused by the same check.
    runLoopFor(kQuiet);
    EXPECT_EQ(1, m_proxy->starts());
}

TEST_F(CTransferManagerProxyBaseTest, ACheckThatCannotBeMadeKeepsTheProxyDownUntilTheNextWake)
{
    auto* config = CBmTransfersGlobalConfig::getInstance();
    // This URL has an empty host, so there is nothing whose reachability could be checked.
    config->setRestEndPointUrl("http:///api");
    ASSERT_TRUE(sleep());
    wake();
    runLoopFor(kQuiet);
    EXPECT_EQ(0, m_proxy->starts());
    EXPECT_TRUE(logged("onSleep: Exception: "));

    config->setRestEndPointUrl(baseUrl());
    // No new sleep is needed: the failed check left the proxy marked as down, so this wake alone
    // makes another attempt.
    wake();
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 1; }));
}

TEST_F(CTransferManagerProxyBaseTest, AFailedStartupIsTriedAgainAtTheNextWake)
{
    m_proxy->failStarts(1);
    ASSERT_TRUE(sleep());
    wake();
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 1; }));
    // The count rises before the exception is thrown, so the test also waits for the log line. A
    // wake sent earlier could arrive while the failed start is still being handled.
    ASSERT_TRUE(runLoopUntil([&] { return logged("onHostResolved: Exception: engine refused to start"); }));

    wake();
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 2; }));
    // Now it runs: the next wake-up is not a reason to start again.
    runLoopFor(kQuiet);
    wake();
    runLoopFor(kQuiet);
    EXPECT_EQ(2, m_proxy->starts());
}

// The wake handler runs on a thread of its own, so that if it blocks on its own answer the test
// thread can still notice.
TEST_F(CTransferManagerProxyBaseTest, AnAnswerFromInsideTheWakeHandlerIsTakenWithoutDeadlock)
{
    // A check that cannot be scheduled answers false at once, on the thread that starts it.
    reachability::injectReachability(kRestHost, false);
    reachability::failScheduling(true);
    std::thread::id handlerThread;
    std::promise<void> done;
    std::future<void> handled = done.get_future();
    std::thread notifier([&] {
        handlerThread = std::this_thread::get_id();
        m_proxy->onSleep(true);
        // The answer arrives inside this call. If the handler held a lock that taking the answer
        // also needs, the call would never return.
        m_proxy->onSleep(false);
        done.set_value();
    });
    if (handled.wait_for(kLimit) != std::future_status::ready)
    {
        std::fprintf(stderr, "the wake handler deadlocked on its own answer\n");
        // A stuck thread can be neither joined nor destroyed while joinable, so the process ends
        // at once, without running destructors.
        std::_Exit(1);
    }
    notifier.join();
    EXPECT_EQ(0, m_proxy->starts());
    // The answer was expected, since the check had asked for it; it causes no start only because
    // it says the host is unreachable.
    EXPECT_FALSE(logged("Received reachability callback when it was not expected"));
}

// With the gate closed the shutdown cannot end, so the acknowledgement has to come from the 200 ms
// limit. Entered is then 1 and finished still 0.
TEST_F(CTransferManagerProxyBaseTest, ASlowShutdownDoesNotHoldTheSleepBeyondItsLimit)
{
    m_proxy->setSleepWaitLimit(milliseconds(200));
    m_proxy->closeGate();
    ASSERT_TRUE(sleep());
    EXPECT_EQ(1, m_proxy->shutdownsEntered());
    EXPECT_EQ(0, m_proxy->shutdowns()) << "the system sleeps while the shutdown still runs";
    EXPECT_TRUE(logged("CTransferManagerBase: Shutdown still in progress after 200 ms, letting the system sleep"));

    m_proxy->openGate();
    // The shutdown ends on its own thread, so plain waiting is enough and the run loop need not be
    // run.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return m_proxy->shutdowns() == 1; }));
    // The wake that follows starts the proxy after that shutdown.
    wake();
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 1; }));
}

TEST_F(CTransferManagerProxyBaseTest, DestructionDropsAPendingCheckAndWaitsForARunningStart)
{
    reachability::injectReachability(kRestHost, false);
    ASSERT_TRUE(sleep());
    wake();
    ASSERT_EQ(1U, reachability::scheduledTargets());
    m_proxy.reset();
    EXPECT_EQ(0U, reachability::scheduledTargets());
    // The host becomes reachable after the proxy has gone; a check left behind would now call into
    // a destroyed object.
    reachability::injectReachability(kRestHost, true);
    runLoopFor(kQuiet);

    // A proxy destroyed while its wake-up start runs: the destruction lets that start end, and neither the
    // check nor anything on its way to delete it is left behind.
    m_proxy = std::make_unique<CountingProxy>(m_groups);
    // The hold must be in place before the wake, or the start could run through before the test
    // destroys the proxy.
    m_proxy->holdStartups();
    reachability::injectReachability(kRestHost, false);
    ASSERT_TRUE(sleep());
    wake();
    reachability::injectReachability(kRestHost, true);
    ASSERT_TRUE(runLoopUntil([&] { return m_proxy->starts() == 1; }));
    // The check that triggered the start still exists while that start is held, so the destructor
    // has both to deal with.
    EXPECT_EQ(1U, reachability::scheduledTargets());
    // The destructor opens the gate itself, so the held start can end and be waited for.
    m_proxy.reset();
    EXPECT_EQ(0U, reachability::scheduledTargets());
}

namespace
{

// Counts its own deletion in a counter owned by the test, which must therefore outlive the
// checker. The check itself does nothing.
struct ObservedChecker : public IReachabilityChecker
{
    explicit ObservedChecker(std::atomic<int>& deleted) : m_deleted(deleted) {}
    ~ObservedChecker() override { ++m_deleted; }
    void initiateAsyncCheck() override {}
    std::atomic<int>& m_deleted;
};

} // namespace

TEST(CReachabilityDestroyTaskTest, DeletesTheCheckerUnderTheLockAndSaysSoOnce)
{
    Poco::FastMutex lock;
    std::atomic<int> deleted{0};
    std::atomic<int> finished{0};
    Poco::TaskManager manager;
    {
        Poco::FastMutex::ScopedLock held(lock);
        // The task manager takes ownership of the task, which in turn owns the checker.
        manager.start(
            new CReachabilityDestroyTask(std::make_unique<ObservedChecker>(deleted), lock, [&] { ++finished; }));
        // The result is ignored on purpose: running into the time limit is the expected outcome,
        // and an early deletion only ends the wait sooner.
        bremmel_test::waitUntil([&] { return deleted.load() > 0; }, kQuiet);
        EXPECT_EQ(0, deleted.load()) << "not while the lock is held";
    }
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return finished.load() == 1; }));
    // The callback comes after the deletion, so once finished reads 1, deleted must already be 1.
    EXPECT_EQ(1, deleted.load());
    manager.joinAll();
    EXPECT_EQ(1, finished.load());

    // A task that never ran deletes its checker as it goes.
    {
        // The smart pointer holds the only reference, so the end of this block destroys the task.
        // Its destructor still deletes the checker and calls back, taking both counters from 1 to
        // 2; the lock is free at this point.
        Poco::AutoPtr<CReachabilityDestroyTask> unstarted(
            new CReachabilityDestroyTask(std::make_unique<ObservedChecker>(deleted), lock, [&] { ++finished; }));
    }
    EXPECT_EQ(2, deleted.load());
    EXPECT_EQ(2, finished.load());
}
