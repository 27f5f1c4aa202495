#pragma once

#include "bm-transfers/Managers/CTransferManagerBase.h"

#include <Poco/Mutex.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace bm_transfers
{

class CBucketGroupStateSynchronizer;
class CGroupManagerBase;
class CTrasfersAsyncTasksExecutor;
class IReachabilityChecker;
class ITransferEngineCallback;

// The common base of the upload and download manager proxies: it owns their task executor and
// bucket-state synchroniser and stops and restarts the proxy around system sleep. Before the system
// sleeps it shuts the proxy down; after the next wake it waits until the service's REST host is reachable
// and starts the proxy up again. What shutting down and starting up mean is the derived proxy's (stop the
// engine; synchronise bucket states, start the engine, publish the states).
//
// Threads: shutdown and startup for sleep and wake run on a worker thread of the proxy, under the proxy's
// lock, so neither the thread of the power messages (the main thread) nor that of a reachability answer
// is held for them; the sleep handler waits for its shutdown at most the sleep wait limit, then lets the
// system sleep. Reachability checks are started with no lock held, so an answer that comes at once on
// the same thread is taken like any other.
//
// Locks: m_lock is the proxy's lock; the worker holds it around shutdown and startup, and the upload
// proxy's public operations take it too. m_stateMutex guards the sleep and wake state below and the
// worker's queue; it comes after m_lock, and nothing is called with it held but the logger. A derived
// proxy must call stopSleepHandling() first thing in its destructor, while its startup and shutdown are
// still whole.
class CTransferManagerProxyBase
{
public:
    // How long the sleep handler waits for the shutdown before it lets the system sleep.
    static constexpr std::chrono::milliseconds DEFAULT_SLEEP_WAIT_LIMIT{20000};

    // Subscribes to the platform's sleep notifications when there is a notifier.
    CTransferManagerProxyBase();
    virtual ~CTransferManagerProxyBase();
    CTransferManagerProxyBase(const CTransferManagerProxyBase&) = delete;
    CTransferManagerProxyBase& operator=(const CTransferManagerProxyBase&) = delete;

    virtual void startup() = 0;
    virtual void shutdown() = 0;

    // Creates the executor with the configuration's number of concurrent transfers and gives it and the
    // engine to the group manager. Called by the derived constructor once its engine exists.
    void init(CTransferManagerBase::Configuration& configuration, CGroupManagerBase& groupManager,
              ITransferEngineCallback* engine);

    // The sleep notifier's event: true before sleep, false after wake.
    void onSleep(const bool& sleeping);
    // A pending reachability check's event: true when the REST host is reachable.
    void onHostResolved(const bool& reachable);

    void setSleepWaitLimit(std::chrono::milliseconds limit);

protected:
    // Ends sleep and wake handling: no notification reaches the proxy afterwards, a pending check is
    // dropped, a waiting bucket-state check ends, a running shutdown or startup is waited for, and the
    // checkers on their way to deletion are gone. Safe to call more than once.
    void stopSleepHandling();

    Poco::FastMutex m_lock;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_taskExecutor;
    // Set by the derived constructor, used by its startup.
    std::unique_ptr<CBucketGroupStateSynchronizer> m_bucketSynchronizer;

private:
    enum class Job
    {
        SleepShutdown,
        WakeStartup
    };

    void onWakeUp();
    void postNoLock(Job job);
    void workerLoop();
    void runSleepShutdown();
    void runWakeStartup();
    // Unsubscribes the checker and hands it to a destroy task; no state lock held.
    void retireChecker(std::unique_ptr<IReachabilityChecker> checker);

    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    // Present only while a wake-up check is pending.
    std::unique_ptr<IReachabilityChecker> m_reachabilityChecker;
    // From the start of a wake-up check until the host was found reachable and the proxy started.
    bool m_awaitingReachability = false;
    // From a sleep notification to the next wake-up notification.
    bool m_asleep = false;
    // Shut down for sleep and not started again since.
    bool m_down = false;
    // A startup after a reachable answer failed: the next wake-up starts a fresh check.
    bool m_retryCheckOnWake = false;
    bool m_startupPosted = false;
    bool m_stopped = false;
    bool m_subscribedToSleep = false;
    std::deque<Job> m_jobs;
    std::uint64_t m_shutdownsPosted = 0;
    std::uint64_t m_shutdownsDone = 0;
    bool m_workerStop = false;
    std::thread m_worker;
    // Destroy tasks of this proxy's checkers not yet finished.
    int m_destroyTasks = 0;
    std::chrono::milliseconds m_sleepWaitLimit = DEFAULT_SLEEP_WAIT_LIMIT;
};

} // namespace bm_transfers
