#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Engine/TaskEndNotification.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/ThreadPool.h>

#include <functional>
#include <list>
#include <memory>
#include <unordered_map>

namespace bm_transfers
{

// Runs short jobs (file preparation, bucket status requests) on a pool of worker threads, at most as many
// at once as the configured number of concurrent transfers. It keeps at most one queue entry per task
// object, lets a caller wait for a running task to end, and reports each result through the entry's
// TaskEndNotification. It never owns a task: a task object must stay alive until its end was signalled
// or it was dequeued.
//
// Locks: m_lock guards the entries, the flags and the worker counts; it is never held while a task or a
// completion callback runs, nor while anyone waits for a task's end. It comes after the group and file
// locks in the lock order.
class CTrasfersAsyncTasksExecutor : public Poco::Runnable
{
public:
    // The parameter block a caller may queue with a task; the entry owns it.
    class IAsyncTaskParams
    {
    public:
        virtual ~IAsyncTaskParams() = default;
    };

    // What a task's exec receives: the block queued with it, or an empty pointer.
    class CTaskParamsHolder
    {
    public:
        CTaskParamsHolder() = default;
        explicit CTaskParamsHolder(std::shared_ptr<IAsyncTaskParams> params) : m_params(std::move(params)) {}

        IAsyncTaskParams* get() const { return m_params.get(); }
        // The block as the task's own type, or null when there is none or it is of another type.
        template <class T> T* as() const { return dynamic_cast<T*>(m_params.get()); }

    private:
        std::shared_ptr<IAsyncTaskParams> m_params;
    };

    // One job. exec runs on a worker thread without any lock of the executor; its result goes to the
    // completion callback and the end notification. An exception from exec is logged and counts as
    // DT_ERR_FAILED.
    class IAsyncTask
    {
    public:
        virtual ~IAsyncTask() = default;
        virtual dt_error exec(CTaskParamsHolder& params) = 0;
    };

    // One queue entry, pending or running.
    struct TaskDesc
    {
        IAsyncTask* task = nullptr;
        std::shared_ptr<IAsyncTaskParams> params;
        bool running = false;
        Poco::SharedPtr<TaskEndNotification> notification;
    };

    // workers: the most tasks run at once; less than 1 counts as 1.
    explicit CTrasfersAsyncTasksExecutor(int workers);
    // Stops every worker and waits for the tasks that are running; pending entries are dropped without
    // running, their callbacks never called and their end events never set.
    ~CTrasfersAsyncTasksExecutor() override;
    CTrasfersAsyncTasksExecutor(const CTrasfersAsyncTasksExecutor&) = delete;
    CTrasfersAsyncTasksExecutor& operator=(const CTrasfersAsyncTasksExecutor&) = delete;

    // Queues the task, at the front or at the back, and answers the new entry's end notification. An
    // earlier pending entry of the same task is dropped (its callback never runs); when the task is
    // running, the call BLOCKS until that run and its callback have ended, then queues it again. So never
    // call it from the task's own exec or callback, nor while holding a lock that the task's exec or
    // callback takes. The parameter block (may be null) belongs to the entry from now on.
    Poco::SharedPtr<TaskEndNotification> enqueue(IAsyncTask* task, IAsyncTaskParams* params,
                                                 const std::function<void(dt_error)>& callback, bool atFront);

    // Removes the task's pending entry (its callback never runs), or, when the task is running, BLOCKS
    // until that run and its callback have ended. Returns at once for a task that is not queued. The same
    // rule as for enqueue: never from the task itself, never holding a lock the task takes.
    void dequeue(IAsyncTask* task);

    // Changes the most tasks run at once; less than 1 counts as 1. Running tasks are never interrupted:
    // surplus workers stop when they next look for work.
    void setWorkers(int workers);

    // Whether an entry waits to run.
    bool atLeastOnePending();

    // The worker loop of one pool thread.
    void run() override;

private:
    using TaskList = std::list<TaskDesc>;

    // The first entry of the task that has not ended yet (an ended one is about to be erased).
    TaskList::iterator findLiveNoLock(IAsyncTask* task);
    TaskList::iterator findPendingNoLock();
    // Moves the task's pending entry into dropped, or waits (lock released) for its running one to end.
    // True when it waited, so the caller looks again.
    bool dropOrWaitNoLock(IAsyncTask* task, TaskList& dropped);
    bool startWorkerIfAvailableNoLock();
    bool checkShouldStopWorkerNoLock();
    void runEntry(TaskList::iterator entry);
    // Takes the entry out of m_byTask; called before it leaves m_tasks.
    void unindexNoLock(TaskList::iterator entry);

    TaskList m_tasks;
    // Every entry of m_tasks by its task, so that queueing and dequeuing a task need not walk the whole
    // list (a restore queues one task per stored file). A task has at most one live entry, and perhaps
    // ended ones that are about to be erased.
    std::unordered_multimap<IAsyncTask*, TaskList::iterator> m_byTask;
    Poco::FastMutex m_lock;
    Poco::Condition m_wakeUp;
    bool m_stop = false;
    bool m_reduceWorkers = false;
    // The most workers (and so tasks) at once.
    int m_capacity;
    // Pool threads inside the worker loop.
    int m_workers = 0;
    Poco::ThreadPool m_pool;
};

} // namespace bm_transfers
