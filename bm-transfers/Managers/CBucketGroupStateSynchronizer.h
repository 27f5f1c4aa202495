#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Rest/BucketStatus.h"

#include <Poco/SharedPtr.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace bm_transfers
{

class CBucketStatusUpdateTask;
class CGroupManagerBase;
class CTrasfersAsyncTasksExecutor;
class ITransferGroup;
struct TaskEndNotification;

// Brings a manager's groups in line with their buckets on the service before its engine starts: asks
// for every group's bucket state as one task per group on the manager's executor, waits until the
// answers are in, then cancels groups whose bucket expired or was deleted and pauses upload groups whose
// bucket is closed or too old. A group whose status request failed (refused, throttled, no connection)
// is left exactly as it was.
//
// Each initSync consumes one pass of requests; the next one schedules every group again. Its wait is
// bounded: a group still without an answer when the limit passes gets no action, and its request is
// left to end on its own (its late answer is ignored).
//
// Locks: m_lock guards every member below it. It comes after the manager proxy's lock and before the
// group manager's, a group's and the executor's. It is held while the pass is scheduled and while the
// actions run (they call into the groups); it is released while initSync waits and around every
// dequeue, since a running task's callbacks take it.
class CBucketGroupStateSynchronizer
{
public:
    struct BucketStatusDesc
    {
        BucketStatus status = BUCKET_STATUS_UNKNOWN;
        bool uploadAllowed = false;
        // Milliseconds since the epoch; 0 when unknown.
        std::uint64_t created = 0;
    };

    struct TaskDesc
    {
        std::shared_ptr<CBucketStatusUpdateTask> task;
        Poco::SharedPtr<TaskEndNotification> endNotification;
    };

    // How long initSync waits for the answers of one pass unless told otherwise.
    static constexpr std::chrono::milliseconds DEFAULT_WAIT_LIMIT{60000};

    // Schedules the first pass: a status request for every group the manager holds now.
    CBucketGroupStateSynchronizer(CGroupManagerBase& groupManager,
                                  std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, bool isDownload);
    // Stops: a waiting initSync returns without any action, pending requests are dropped and running ones
    // waited for.
    ~CBucketGroupStateSynchronizer();
    CBucketGroupStateSynchronizer(const CBucketGroupStateSynchronizer&) = delete;
    CBucketGroupStateSynchronizer& operator=(const CBucketGroupStateSynchronizer&) = delete;

    // Waits for the current pass (scheduling one first when there is none) and applies its actions on the
    // calling thread. An exception from an action passes to the caller; the pass is then kept, and the next
    // call applies it again without new requests.
    void initSync();
    // Whether every group of the current pass has answered.
    bool areAllGroupsUpdated();
    // The most initSync waits for one pass.
    void setWaitLimit(std::chrono::milliseconds limit);
    // Ends a waiting initSync at once; from now on initSync does nothing. For the owner's teardown.
    void stop();

private:
    using GroupPtr = Poco::SharedPtr<ITransferGroup>;
    using Scheduled = std::map<GroupPtr, std::tuple<BucketStatusDesc, TaskDesc>>;

    // Lock held; what has to be released goes into `released`, to be let go once the lock is.
    void initBucketStatusUpdateTasks(std::list<TaskDesc>& released);
    void scheduleGroup(GroupPtr& group);
    // Whether the task is the one of the group's entry in the current pass; answers of older passes are not.
    bool isCurrentNoLock(const GroupPtr& group, const CBucketStatusUpdateTask* task);
    bool allReportedNoLock() const;
    void onStatusReceived(const GroupPtr& group, const CBucketStatusUpdateTask* task, BucketStatus status,
                          bool uploadAllowed, std::uint64_t created);
    void onBucketTaskUpdateCompleted(const GroupPtr& group, const CBucketStatusUpdateTask* task, dt_error result);
    // Lock held on entry and on return; released around each dequeue.
    void dequeueUnfinished(std::unique_lock<std::mutex>& lock, const std::list<TaskDesc>& tasks);

    CGroupManagerBase& m_groupManager;
    Scheduled m_scheduled;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor;
    std::map<GroupPtr, dt_error> m_reported;
    std::condition_variable m_allReported;
    bool m_isDownload;
    bool m_stopping = false;
    // Requests of passes that ended without their answer; kept until they end, since the executor does
    // not own its tasks.
    std::list<TaskDesc> m_abandoned;
    std::chrono::milliseconds m_waitLimit = DEFAULT_WAIT_LIMIT;
    // initSync calls under way, which the destructor waits out.
    int m_syncCalls = 0;
    std::condition_variable m_syncCallsChanged;
    std::mutex m_lock;
};

} // namespace bm_transfers
