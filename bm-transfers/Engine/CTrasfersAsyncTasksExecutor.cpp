#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <exception>

namespace bm_transfers
{

namespace
{

// Threads that just left the worker loop stay counted as busy by the pool for a moment; the pool has
// this many places more than the executor's capacity, so that a worker started in that moment is not
// refused. The executor's own count decides how many workers run.
constexpr int POOL_SPARE_THREADS = 4;
constexpr int POOL_IDLE_SECONDS = 60;

int atLeastOne(int workers)
{
    return workers < 1 ? 1 : workers;
}

} // namespace

CTrasfersAsyncTasksExecutor::CTrasfersAsyncTasksExecutor(int workers)
    : m_capacity(atLeastOne(workers)), m_pool(1, atLeastOne(workers) + POOL_SPARE_THREADS, POOL_IDLE_SECONDS)
{}

CTrasfersAsyncTasksExecutor::~CTrasfersAsyncTasksExecutor()
{
    BM_LOG_INFO("Destroying task executor");
    {
        Poco::FastMutex::ScopedLock lock(m_lock);
        m_stop = true;
        m_wakeUp.broadcast();
    }
    // joinAll waits, without a time limit, until every worker has left its loop (a worker inside exec
    // leaves after that task); only then are the pool's threads stopped.
    m_pool.joinAll();
    m_pool.stopAll();
    BM_LOG_INFO("Task executor destroyed");
}

CTrasfersAsyncTasksExecutor::TaskList::iterator CTrasfersAsyncTasksExecutor::findLiveNoLock(IAsyncTask* task)
{
    const auto range = m_byTask.equal_range(task);
    for (auto it = range.first; it != range.second; ++it)
    {
        const TaskList::iterator entry = it->second;
        if (!(entry->running && entry->notification->hasEnded()))
            return entry;
    }
    return m_tasks.end();
}

void CTrasfersAsyncTasksExecutor::unindexNoLock(TaskList::iterator entry)
{
    const auto range = m_byTask.equal_range(entry->task);
    for (auto it = range.first; it != range.second; ++it)
    {
        if (it->second == entry)
        {
            m_byTask.erase(it);
            return;
        }
    }
}

CTrasfersAsyncTasksExecutor::TaskList::iterator CTrasfersAsyncTasksExecutor::findPendingNoLock()
{
    return std::find_if(m_tasks.begin(), m_tasks.end(), [](const TaskDesc& entry) { return !entry.running; });
}

bool CTrasfersAsyncTasksExecutor::dropOrWaitNoLock(IAsyncTask* task, TaskList& dropped)
{
    TaskList::iterator entry = findLiveNoLock(task);
    if (entry == m_tasks.end())
        return false;
    if (!entry->running)
    {
        unindexNoLock(entry);
        dropped.splice(dropped.end(), m_tasks, entry);
        return false;
    }
    Poco::SharedPtr<TaskEndNotification> notification = entry->notification;
    Poco::ScopedUnlock<Poco::FastMutex> unlock(m_lock);
    notification->endEvent.wait();
    return true;
}

Poco::SharedPtr<TaskEndNotification> CTrasfersAsyncTasksExecutor::enqueue(IAsyncTask* task, IAsyncTaskParams* params,
                                                                          const std::function<void(dt_error)>& callback,
                                                                          bool atFront)
{
    std::shared_ptr<IAsyncTaskParams> ownedParams(params);
    Poco::SharedPtr<TaskEndNotification> notification(new TaskEndNotification(callback));
    TaskDesc entry;
    entry.task = task;
    entry.params = std::move(ownedParams);
    entry.notification = notification;

    // Declared before the lock: a dropped entry is released after the lock is given up.
    TaskList dropped;
    Poco::FastMutex::ScopedLock lock(m_lock);
    // Waiting for a running entry gives the lock up, so another caller may queue the task meanwhile:
    // look again until no live entry of it is left.
    while (dropOrWaitNoLock(task, dropped))
    {}
    const TaskList::iterator queued = m_tasks.insert(atFront ? m_tasks.begin() : m_tasks.end(), std::move(entry));
    try
    {
        m_byTask.emplace(task, queued);
    }
    catch (...)
    {
        // Released with the other dropped entries, after the lock is given up.
        dropped.splice(dropped.end(), m_tasks, queued);
        throw;
    }
    m_wakeUp.signal();
    startWorkerIfAvailableNoLock();
    return notification;
}

void CTrasfersAsyncTasksExecutor::dequeue(IAsyncTask* task)
{
    TaskList dropped;
    Poco::FastMutex::ScopedLock lock(m_lock);
    dropOrWaitNoLock(task, dropped);
}

bool CTrasfersAsyncTasksExecutor::atLeastOnePending()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    return findPendingNoLock() != m_tasks.end();
}

bool CTrasfersAsyncTasksExecutor::startWorkerIfAvailableNoLock()
{
    if (m_stop || m_workers >= m_capacity)
        return false;
    try
    {
        m_pool.start(*this);
        ++m_workers;
        return true;
    }
    catch (const Poco::NoThreadAvailableException& e)
    {
        BM_LOG_WARNING("Task Executor: Exception caught when starting a new worker: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        BM_LOG_WARNING("Task Executor: Exception caught when starting a new worker: " << e.what());
    }
    return false;
}

bool CTrasfersAsyncTasksExecutor::checkShouldStopWorkerNoLock()
{
    if (!m_reduceWorkers)
        return false;
    if (m_workers > m_capacity)
        return true;
    BM_LOG_INFO("Task Executor: resetting reduce workers flag");
    m_reduceWorkers = false;
    return false;
}

void CTrasfersAsyncTasksExecutor::setWorkers(int workers)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    const int capacity = atLeastOne(workers);
    const int delta = capacity - m_capacity;
    try
    {
        m_pool.addCapacity(delta);
    }
    catch (const std::exception& e)
    {
        BM_LOG_WARNING("Task Executor: unable to change the pool's capacity: " << e.what());
    }
    m_capacity = capacity;
    BM_LOG_INFO("Task Executor: "
                << "Added thread pool capacity: " << delta);
    if (m_workers > m_capacity)
    {
        BM_LOG_INFO("Task Executor: "
                    << "Decreasing number of running workers by " << (m_workers - m_capacity));
        m_reduceWorkers = true;
        m_wakeUp.broadcast();
        return;
    }
    m_reduceWorkers = false;
    const int entries = static_cast<int>(m_tasks.size());
    if (m_workers < m_capacity && entries > m_workers)
    {
        const int surplus = entries - m_workers;
        const int k = delta < 0 ? surplus : std::min(surplus, delta);
        BM_LOG_INFO("Task Executor: "
                    << "Increasing number of workers by " << k);
        for (int i = 0; i < k; ++i)
        {
            if (!startWorkerIfAvailableNoLock())
                break;
        }
    }
}

void CTrasfersAsyncTasksExecutor::runEntry(TaskList::iterator entry)
{
    entry->running = true;
    IAsyncTask* task = entry->task;
    CTaskParamsHolder holder(std::move(entry->params));
    Poco::SharedPtr<TaskEndNotification> notification = entry->notification;
    {
        Poco::ScopedUnlock<Poco::FastMutex> unlock(m_lock);
        dt_error result = DT_ERR_FAILED;
        try
        {
            result = task->exec(holder);
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Task Executor: exception in a task, it ends as failed: " << e.what());
        }
        catch (...)
        {
            BM_LOG_ERROR("Task Executor: unknown exception in a task, it ends as failed");
        }
        try
        {
            *notification = result;
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Task Executor: exception in the completion callback of a task: " << e.what());
        }
        catch (...)
        {
            BM_LOG_ERROR("Task Executor: unknown exception in the completion callback of a task");
        }
        holder = CTaskParamsHolder();
    }
    // The entry's last references (the callback and what it captured) are released without the lock:
    // their destructors may well call back into the executor.
    TaskList finished;
    unindexNoLock(entry);
    finished.splice(finished.end(), m_tasks, entry);
    Poco::ScopedUnlock<Poco::FastMutex> unlock(m_lock);
    finished.clear();
    notification.reset();
}

void CTrasfersAsyncTasksExecutor::run()
{
    {
        Poco::FastMutex::ScopedLock lock(m_lock);
        for (;;)
        {
            TaskList::iterator pending = findPendingNoLock();
            if (m_stop)
                break;
            if (pending == m_tasks.end() && !m_reduceWorkers)
            {
                m_wakeUp.wait(m_lock);
                continue;
            }
            if (checkShouldStopWorkerNoLock())
            {
                BM_LOG_INFO("Task Executor: stopping worker thread to fit the capacity");
                break;
            }
            if (pending != m_tasks.end())
                runEntry(pending);
        }
        --m_workers;
    }
    BM_LOG_INFO("Exiting task executor thread");
}

} // namespace bm_transfers
