/*
 * Runs passes of bucket status requests and applies the answers. scheduleGroup puts an entry into
 * m_scheduled and queues its task; one task callback stores the status in that entry, the other
 * records the result in m_reported. A pass is complete when both maps have the same size, which
 * initSync waits for before it turns successful answers into actions. Ending a pass empties both
 * maps together, so a late callback finds no matching entry and changes nothing. Objects that may
 * hold the last reference to a group go into locals declared ahead of the lock, so they are
 * destroyed after it is released.
 */
#include "bm-transfers/Managers/CBucketGroupStateSynchronizer.h"

#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Engine/TaskEndNotification.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Groups/CGroupManagerBase.h"
#include "bm-transfers/Managers/CBucketStatusActionFactory.h"
#include "bm-transfers/Managers/CBucketStatusUpdateTask.h"
#include "bm-transfers/Managers/IBucketStatusAction.h"

#include <exception>
#include <string>

namespace bm_transfers
{

namespace
{

// An empty TaskDesc, as left behind by a failed scheduling, counts as finished, so it is neither
// dequeued nor kept as abandoned.
bool unfinished(const CBucketGroupStateSynchronizer::TaskDesc& desc)
{
    Poco::SharedPtr<TaskEndNotification> end = desc.endNotification;
    return desc.task && end && !end->hasEnded();
}

} // namespace

CBucketGroupStateSynchronizer::CBucketGroupStateSynchronizer(CGroupManagerBase& groupManager,
                                                             std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor,
                                                             bool isDownload)
    : m_groupManager(groupManager), m_executor(executor), m_isDownload(isDownload)
{
    std::list<TaskDesc> released;
    std::lock_guard<std::mutex> lock(m_lock);
    initBucketStatusUpdateTasks(released);
}

CBucketGroupStateSynchronizer::~CBucketGroupStateSynchronizer()
{
    // Has to come first: it wakes a waiting initSync, which could otherwise hold up the wait for
    // m_syncCalls below until its limit passes.
    stop();
    // Released once the lock is given up: the last reference to a group may be among them.
    Scheduled pass;
    std::map<GroupPtr, dt_error> reports;
    std::list<TaskDesc> tasks;
    std::unique_lock<std::mutex> lock(m_lock);
    m_syncCallsChanged.wait(lock, [this] { return m_syncCalls == 0; });
    // The descriptors are copied, not moved: the copies keep the tasks alive while
    // dequeueUnfinished gives up the lock, and callbacks running meanwhile still find their
    // entries in m_scheduled.
    for (auto& entry : m_scheduled)
        tasks.push_back(std::get<1>(entry.second));
    tasks.insert(tasks.end(), m_abandoned.begin(), m_abandoned.end());
    dequeueUnfinished(lock, tasks);
    pass.swap(m_scheduled);
    reports.swap(m_reported);
    m_abandoned.clear();
    lock.unlock();
}

void CBucketGroupStateSynchronizer::stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
    m_allReported.notify_all();
}

void CBucketGroupStateSynchronizer::setWaitLimit(std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_waitLimit = limit;
}

// The list must be one that no other thread changes, since the lock is dropped in mid-loop. Each
// task is tested only when its turn comes, because it may have ended during an earlier dequeue.
void CBucketGroupStateSynchronizer::dequeueUnfinished(std::unique_lock<std::mutex>& lock,
                                                      const std::list<TaskDesc>& tasks)
{
    for (const TaskDesc& desc : tasks)
    {
        if (!unfinished(desc))
            continue;
        // A pending request is dropped; a running one is waited for, and its callbacks take the lock.
        lock.unlock();
        m_executor->dequeue(desc.task.get());
        lock.lock();
    }
}

void CBucketGroupStateSynchronizer::initBucketStatusUpdateTasks(std::list<TaskDesc>& released)
{
    for (auto it = m_abandoned.begin(); it != m_abandoned.end();)
    {
        // Taken before the splice, which moves the node into the other list; advancing the
        // iterator afterwards would walk through `released` instead.
        auto next = std::next(it);
        if (!unfinished(*it))
            released.splice(released.end(), m_abandoned, it);
        it = next;
    }
    m_groupManager.forEach([this](GroupPtr& group) { scheduleGroup(group); });
}

void CBucketGroupStateSynchronizer::scheduleGroup(GroupPtr& group)
{
    try
    {
        std::string token;
        std::string bucketId;
        group->getBucketToken(token);
        group->getBucketId(bucketId);
        std::shared_ptr<CBucketStatusUpdateTask> task = std::make_shared<CBucketStatusUpdateTask>(bucketId, token);
        // Serves only to identify the task. Capturing the shared pointer in the task's own
        // callback would make the task keep itself alive.
        const CBucketStatusUpdateTask* raw = task.get();
        task->setCompletedCallback([this, group, raw](BucketStatus status, bool uploadAllowed, std::uint64_t created) {
            onStatusReceived(group, raw, status, uploadAllowed, created);
        });
        // The entry exists before the task is queued: both callbacks look it up, and they wait for the
        // lock until the scheduling is over.
        std::tuple<BucketStatusDesc, TaskDesc>& entry = m_scheduled[group];
        std::get<0>(entry) = BucketStatusDesc();
        std::get<1>(entry) = TaskDesc{task, Poco::SharedPtr<TaskEndNotification>()};
        std::get<1>(entry).endNotification = m_executor->enqueue(
            task.get(), nullptr,
            [this, group, raw](dt_error result) { onBucketTaskUpdateCompleted(group, raw, result); }, true);
    }
    catch (const std::exception& e)
    {
        // The group counts as failed at once, so that initSync never waits for an answer that cannot come.
        BM_LOG_WARNING("CBucketGroupStateSynchronizer: Unable to schedule bucket status update: " << e.what());
        // The exception may have come before or after the entry was made, so it is looked up or
        // created here. Entry and report must both exist for the sizes to match: with three groups
        // and one failure, the pass starts at one report of three and needs two callbacks.
        std::tuple<BucketStatusDesc, TaskDesc>& entry = m_scheduled[group];
        std::get<1>(entry) = TaskDesc();
        m_reported[group] = DT_ERR_FAILED;
    }
}

// Comparing addresses is enough because an unfinished task of an older pass stays in m_abandoned,
// so no new task can be given its address.
bool CBucketGroupStateSynchronizer::isCurrentNoLock(const GroupPtr& group, const CBucketStatusUpdateTask* task)
{
    auto it = m_scheduled.find(group);
    return it != m_scheduled.end() && std::get<1>(it->second).task.get() == task;
}

// Reports are stored only for scheduled groups and at most once per group, so equal sizes mean
// that none is missing.
bool CBucketGroupStateSynchronizer::allReportedNoLock() const
{
    return m_reported.size() >= m_scheduled.size();
}

void CBucketGroupStateSynchronizer::onStatusReceived(const GroupPtr& group, const CBucketStatusUpdateTask* task,
                                                     BucketStatus status, bool uploadAllowed, std::uint64_t created)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!isCurrentNoLock(group, task))
        return;
    BucketStatusDesc& desc = std::get<0>(m_scheduled[group]);
    desc.status = status;
    desc.uploadAllowed = uploadAllowed;
    desc.created = created;
}

void CBucketGroupStateSynchronizer::onBucketTaskUpdateCompleted(const GroupPtr& group,
                                                                const CBucketStatusUpdateTask* task, dt_error result)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!isCurrentNoLock(group, task))
        return;
    m_reported[group] = result;
    if (m_reported.size() == m_scheduled.size())
    {
        BM_LOG_INFO("Bucket status updated for all active groups");
        m_allReported.notify_all();
    }
}

// Also true when there is no pass, for example after initSync has consumed one, since both maps
// are then empty.
bool CBucketGroupStateSynchronizer::areAllGroupsUpdated()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reported.size() == m_scheduled.size();
}

void CBucketGroupStateSynchronizer::initSync()
{
    // Released once the lock is given up.
    std::list<TaskDesc> released;
    Scheduled finishedPass;
    std::map<GroupPtr, dt_error> finishedReports;

    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stopping)
        return;
    // Counts the call on every way out, early returns and exceptions included; a missed decrement
    // would leave the destructor waiting forever.
    struct CallCount
    {
        CBucketGroupStateSynchronizer& owner;
        explicit CallCount(CBucketGroupStateSynchronizer& o) : owner(o) { ++owner.m_syncCalls; }
        // Runs with the lock held: it is declared after the lock.
        ~CallCount()
        {
            --owner.m_syncCalls;
            owner.m_syncCallsChanged.notify_all();
        }
    } callCount(*this);

    if (m_scheduled.empty())
        initBucketStatusUpdateTasks(released);
    if (m_scheduled.empty())
    {
        BM_LOG_INFO("initSync"
                    << ": No groups scheduled for bucket status update");
        return;
    }
    if (!allReportedNoLock())
    {
        BM_LOG_INFO("initSync"
                    << ": Start waiting for bucket status update");
        // The result is the condition's last value, so false means the limit passed with answers
        // missing. A stop counts as ended and is told apart below.
        const bool ended =
            m_allReported.wait_for(lock, m_waitLimit, [this] { return m_stopping || allReportedNoLock(); });
        if (!ended)
            BM_LOG_WARNING("initSync"
                           << ": Bucket status update did not end within " << m_waitLimit.count()
                           << " ms; groups without an answer are left as they are");
    }
    if (m_stopping)
        return;

    // m_lock is held throughout and is not recursive, so an action must not call back into this
    // object or wait for one of its callbacks.
    for (auto& entry : m_scheduled)
    {
        GroupPtr group = entry.first;
        auto reported = m_reported.find(group);
        if (reported == m_reported.end() || reported->second != DT_SUCCESS)
        {
            BM_LOG_WARNING("CBucketGroupStateSynchronizer: Failed to update status of bucket with id: "
                           << group->getBucketId() << ". No action will be performed on this bucket");
            continue;
        }
        const BucketStatusDesc& desc = std::get<0>(entry.second);
        std::unique_ptr<IBucketStatusAction> action(CBucketStatusActionFactory::createFromStatus(
            desc.status, desc.uploadAllowed, desc.created, group, m_isDownload));
        // The factory may return no action, in which case the group is left alone.
        if (action)
            action->doAction();
    }

    // The pass is over. Requests still under way are kept until they end; their answers no longer count.
    for (auto& entry : m_scheduled)
    {
        // A task can have reported its result and still not have ended, so the end notification
        // decides here, not m_reported.
        if (unfinished(std::get<1>(entry.second)))
            m_abandoned.push_back(std::get<1>(entry.second));
    }
    // Both maps must be emptied together: leftover reports would make the next pass look complete
    // too early.
    finishedPass.swap(m_scheduled);
    finishedReports.swap(m_reported);
}

} // namespace bm_transfers
