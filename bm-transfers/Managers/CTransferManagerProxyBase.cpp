/*
 * Turns power notifications into shutdown and startup calls on a worker thread that is created
 * with the first job. A sleep notification posts a shutdown and waits for it up to the limit; a
 * wake notification checks the REST host, and a positive answer posts the startup. The flags and
 * the job queue are shared under m_stateMutex, which is released before a job runs or a checker is
 * retired. Retired checkers are deleted by pool tasks, and stopSleepHandling waits for the worker
 * and those tasks, since both use this object.
 */
#include "bm-transfers/Managers/CTransferManagerProxyBase.h"

#include "Porting/IReachabilityChecker.h"
#include "Porting/ISleepNotifier.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CGroupManagerBase.h"
#include "bm-transfers/Managers/CBucketGroupStateSynchronizer.h"
#include "bm-transfers/Managers/CReachabilityDestroyTask.h"
#include "bm-transfers/Startup/CSleepNotifierProxy.h"

#include <Poco/Delegate.h>
#include <Poco/TaskManager.h>
#include <Poco/URI.h>

#include <climits>
#include <exception>

namespace bm_transfers
{

namespace
{

// Shared by every proxy; its tasks run on Poco's default thread pool. Never destroyed: a pool thread
// leaves the manager only after its task has reported itself finished, so at process exit one may still
// be inside it.
Poco::TaskManager& reachabilityTaskManager()
{
    static Poco::TaskManager* const manager = new Poco::TaskManager();
    return *manager;
}

ISleepNotifier* sleepNotifier()
{
    CSleepNotifierProxy* holder = CSingleton<CSleepNotifierProxy>::getInstance();
    return holder ? holder->getNotifier() : nullptr;
}

} // namespace

CTransferManagerProxyBase::CTransferManagerProxyBase()
{
    if (ISleepNotifier* notifier = sleepNotifier())
    {
        notifier->sleepEvent += Poco::delegate(this, &CTransferManagerProxyBase::onSleep);
        m_subscribedToSleep = true;
    }
}

CTransferManagerProxyBase::~CTransferManagerProxyBase()
{
    try
    {
        // Once the derived destructor has made its own call, this one finds nothing left to do and
        // returns early. It cannot replace that call, because startup and shutdown are pure
        // virtual again at this point.
        stopSleepHandling();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("~CTransferManagerProxyBase"
                     << ": Exception: " << e.what());
    }
    m_bucketSynchronizer.reset();
    m_taskExecutor.reset();
}

void CTransferManagerProxyBase::init(CTransferManagerBase::Configuration& configuration,
                                     CGroupManagerBase& groupManager, ITransferEngineCallback* engine)
{
    const std::uint32_t workers = configuration.maxConcurrentTransfers;
    // The setting is unsigned but is passed on as an int, so larger values are capped: 4294967295
    // becomes 2147483647 instead of typically wrapping to -1.
    m_taskExecutor = std::make_shared<CTrasfersAsyncTasksExecutor>(
        workers > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(workers));
    groupManager.setTaskExecutor(m_taskExecutor);
    groupManager.setTransferEngineCallback(engine);
}

void CTransferManagerProxyBase::setSleepWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_sleepWaitLimit = limit;
}

void CTransferManagerProxyBase::postNoLock(Job job)
{
    // The caller holds m_stateMutex, so a worker created here cannot look at the queue before the
    // caller releases the lock or waits on the condition.
    m_jobs.push_back(job);
    if (!m_worker.joinable())
        m_worker = std::thread(&CTransferManagerProxyBase::workerLoop, this);
    m_stateChanged.notify_all();
}

void CTransferManagerProxyBase::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    for (;;)
    {
        // A stop request wins over queued jobs: the loop ends without running them.
        m_stateChanged.wait(lock, [this] { return m_workerStop || !m_jobs.empty(); });
        if (m_workerStop)
            break;
        const Job job = m_jobs.front();
        m_jobs.pop_front();
        // The job takes m_lock and then m_stateMutex. Keeping the state lock here would reverse
        // that order and make the worker block on its own mutex.
        lock.unlock();
        if (job == Job::SleepShutdown)
            runSleepShutdown();
        else
            runWakeStartup();
        lock.lock();
        if (job == Job::SleepShutdown)
        {
            // Counted even when shutdown threw, since runSleepShutdown catches standard
            // exceptions; otherwise the sleep handler would wait out its whole limit.
            ++m_shutdownsDone;
            m_stateChanged.notify_all();
        }
    }
}

void CTransferManagerProxyBase::onSleep(const bool& sleeping)
{
    if (!sleeping)
    {
        onWakeUp();
        return;
    }
    BM_LOG_INFO("CTransferManagerBase: Received sleep notification, shutting down");
    std::unique_lock<std::mutex> lock(m_stateMutex);
    if (m_stopped)
        return;
    if (m_down)
    {
        m_asleep = true;
        BM_LOG_INFO("CTransferManagerBase: Ignoring sleep notification, since already received one!");
        return;
    }
    m_down = true;
    m_asleep = true;
    // The ticket ties the wait to this shutdown. If the first one is still running when its wait
    // times out, a later sleep gets ticket 2, and the first one's completion, which raises
    // m_shutdownsDone to 1, does not release it.
    const std::uint64_t ticket = ++m_shutdownsPosted;
    postNoLock(Job::SleepShutdown);
    // The system sleeps once this handler returns: give the shutdown its time, but not without limit.
    if (!m_stateChanged.wait_for(lock, m_sleepWaitLimit,
                                 [this, ticket] { return m_shutdownsDone >= ticket || m_stopped; }))
        BM_LOG_WARNING("CTransferManagerBase: Shutdown still in progress after " << m_sleepWaitLimit.count()
                                                                                 << " ms, letting the system sleep");
}

void CTransferManagerProxyBase::onWakeUp()
{
    BM_LOG_INFO("CTransferManagerBase: Received wakeup notification, initiating reachability check");
    std::unique_ptr<IReachabilityChecker> retired;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_asleep = false;
        if (m_stopped)
            return;
        if (!m_down)
        {
            // Transfers that were never stopped must not be started a second time.
            BM_LOG_INFO("CTransferManagerBase: Ignoring wakeup notification, transfers were not shut down");
            return;
        }
        if (m_reachabilityChecker && !m_retryCheckOnWake)
            return; // its answer starts the proxy
        // Moved out under the lock but retired after it, because retireChecker takes m_stateMutex
        // itself. Clearing the flag makes a late answer from the old checker ignored.
        retired = std::move(m_reachabilityChecker);
        m_awaitingReachability = false;
        m_retryCheckOnWake = false;
    }
    if (retired)
        retireChecker(std::move(retired));

    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    if (!config)
        return;
    IReachabilityChecker* started = nullptr;
    try
    {
        // Only the host part of the URL is checked. A malformed URL makes Poco::URI throw, which
        // ends this attempt in the handler below with no check pending.
        const Poco::URI uri(config->getRestEndPointUrl());
        std::unique_ptr<IReachabilityChecker> checker(IReachabilityChecker::create(uri.getHost()));
        checker->reachabilityEvent += Poco::delegate(this, &CTransferManagerProxyBase::onHostResolved);
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // The lock was free while the checker was built, so the proxy may have been stopped or
            // another wake-up may have installed its own checker. In that case the local pointer
            // keeps ownership and the new checker is retired unused.
            if (!m_stopped && !m_reachabilityChecker)
            {
                m_reachabilityChecker = std::move(checker);
                m_awaitingReachability = true;
                started = m_reachabilityChecker.get();
            }
        }
        if (checker)
        {
            retireChecker(std::move(checker));
            return;
        }
        // No lock is held here: an answer may come on this very thread, from inside the call.
        started->initiateAsyncCheck();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("onSleep"
                     << ": Exception: " << e.what());
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            // The worker may already have retired this checker after an early answer, so the
            // pointer is only compared and never dereferenced.
            if (started && m_reachabilityChecker.get() == started)
            {
                retired = std::move(m_reachabilityChecker);
                m_awaitingReachability = false;
            }
        }
        if (retired)
            retireChecker(std::move(retired));
    }
}

void CTransferManagerProxyBase::onHostResolved(const bool& reachable)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (!m_awaitingReachability)
    {
        BM_LOG_WARNING("Received reachability callback when it was not expected, skipping it");
        return;
    }
    // An answer of false leaves the check pending, so a later true still counts. Repeated answers
    // of true queue a single startup until the worker picks it up.
    if (!reachable || m_startupPosted || m_stopped)
        return;
    m_startupPosted = true;
    postNoLock(Job::WakeStartup);
}

void CTransferManagerProxyBase::runSleepShutdown()
{
    Poco::FastMutex::ScopedLock proxyLock(m_lock);
    try
    {
        shutdown();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("onSleep"
                     << ": Exception: " << e.what());
    }
}

void CTransferManagerProxyBase::runWakeStartup()
{
    Poco::FastMutex::ScopedLock proxyLock(m_lock);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Cleared before startup is tried, so that a new answer can post another attempt if this
        // one fails.
        m_startupPosted = false;
        if (!m_awaitingReachability || m_stopped)
            return;
    }
    BM_LOG_INFO("CTransferManagerBase: host name resolved, starting up");
    try
    {
        startup();
    }
    catch (const std::exception& e)
    {
        // The check stays: a later answer of true, or the next wake-up, tries again.
        BM_LOG_ERROR("onHostResolved"
                     << ": Exception: " << e.what());
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_retryCheckOnWake = true;
        return;
    }
    std::unique_ptr<IReachabilityChecker> checker;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // From here on a sleep notification posts a shutdown again instead of being ignored as a
        // repeat.
        m_down = false;
        m_awaitingReachability = false;
        m_retryCheckOnWake = false;
        checker = std::move(m_reachabilityChecker);
    }
    // The destroy task takes the proxy's lock, so the checker goes once this handler is over.
    if (checker)
        retireChecker(std::move(checker));
}

void CTransferManagerProxyBase::retireChecker(std::unique_ptr<IReachabilityChecker> checker)
{
    // Waits for a call of onHostResolved under way on another thread, which takes only the state lock.
    checker->reachabilityEvent -= Poco::delegate(this, &CTransferManagerProxyBase::onHostResolved);
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Counted before the task exists, so stopSleepHandling cannot see zero while a task still
        // refers to m_lock and this object.
        ++m_destroyTasks;
    }
    auto finished = [this] {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        --m_destroyTasks;
        // Notifying with the lock held keeps the waiter in stopSleepHandling from returning, and
        // the condition variable from being destroyed, before the notification is made.
        m_stateChanged.notify_all();
    };
    try
    {
        reachabilityTaskManager().start(new CReachabilityDestroyTask(std::move(checker), m_lock, finished));
    }
    catch (const std::exception& e)
    {
        // The task was released unstarted: its destructor deleted the checker and counted itself off.
        BM_LOG_WARNING("CTransferManagerBase: Unable to start the reachability checker's destroy task: " << e.what());
    }
}

// The caller must not hold m_lock: the worker's jobs and the destroy tasks need it to finish, and
// this method waits for both.
void CTransferManagerProxyBase::stopSleepHandling()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_stopped && !m_subscribedToSleep && !m_worker.joinable() && m_destroyTasks == 0)
            return;
    }
    // Removing the delegate waits for a sleep handler under way.
    if (m_subscribedToSleep)
    {
        // Done without the state lock, which a sleep handler under way needs in order to finish.
        if (ISleepNotifier* notifier = sleepNotifier())
            notifier->sleepEvent -= Poco::delegate(this, &CTransferManagerProxyBase::onSleep);
        m_subscribedToSleep = false;
    }
    std::unique_ptr<IReachabilityChecker> pending;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        // Set together with emptying the queue, so no handler can post a job afterwards; the
        // notification wakes an idle worker so that it can leave its loop.
        m_stopped = true;
        m_awaitingReachability = false;
        m_workerStop = true;
        m_jobs.clear();
        pending = std::move(m_reachabilityChecker);
        m_stateChanged.notify_all();
    }
    if (pending)
    {
        pending->reachabilityEvent -= Poco::delegate(this, &CTransferManagerProxyBase::onHostResolved);
        pending.reset();
    }
    // Comes before the join, because a startup running on the worker may be waiting inside the
    // synchroniser.
    if (m_bucketSynchronizer)
        m_bucketSynchronizer->stop();
    if (m_worker.joinable())
        m_worker.join();
    // Comes after the join, since a startup finishing on the worker can still retire its checker
    // and add a destroy task.
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_stateChanged.wait(lock, [this] { return m_destroyTasks == 0; });
}

} // namespace bm_transfers
