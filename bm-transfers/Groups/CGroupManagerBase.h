#pragma once

#include "bm-transfers/Store/CGroupsDbInfoBase.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bm_transfers
{

class CDatabaseDumpAnalyzer;
class CTrasfersAsyncTasksExecutor;
class ITransferEngineCallback;
class ITransferGroup;
struct GroupInitParams;

// The registry of one manager's transfer groups: hands out group ids, creates groups from a creation
// record (a new group) or from a stored row (restore at start-up), and looks them up for the manager,
// the engine and the bucket-state check. The two kinds of manager differ only in the group they create.
//
// Group ids: a new id is one more than the largest id stored or live, so a stored row's id is never
// given to another group, even when that stored group could not be restored.
//
// Locks: m_lock guards the list and the id counter. It is held while groups are created, restored and
// handed the subscriber, so a group must not call back into its manager from those calls.
class CGroupManagerBase
{
public:
    using GroupPtr = Poco::SharedPtr<ITransferGroup>;

    CGroupManagerBase();
    virtual ~CGroupManagerBase();
    CGroupManagerBase(const CGroupManagerBase&) = delete;
    CGroupManagerBase& operator=(const CGroupManagerBase&) = delete;

    void setTaskExecutor(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor);
    void setTransferEngineCallback(ITransferEngineCallback* callback);

    // The new group's id, or -1 when it could not be made (no id is used up then).
    int createGroup(GroupInitParams& params);
    // Restores every stored group of the manager's kind from the dump analyzer's loaded rows.
    void createGroupsFromDbInfo(void* subscriber, std::uint64_t minMultipartSize, bool verify);
    // The id of the first group whose bucket id is exactly this text, or -1.
    int findGroupByBucketId(const std::string& bucketId);
    GroupPtr getGroupById(int id);
    GroupPtr getGroupByIdNoLock(int id);
    std::list<GroupPtr>::iterator getGroupIteratorByIdNoLock(int id);
    // The first group not in the list, or null.
    GroupPtr findGroupNotInList(std::list<GroupPtr>& groups);
    void removeGroup(GroupPtr& group);
    void removeGroup(int id);
    void removeAll();
    bool isGroupInList(ITransferGroup* group);
    void passCallbackToGroups(void* subscriber);
    // Calls the function for every group, in creation order, on the caller's thread, over a copy of the
    // list taken under the lock (the function runs without it); an empty function throws
    // std::bad_function_call when there is a group.
    void forEach(const std::function<void(GroupPtr&)>& function);
    std::size_t size();

protected:
    virtual ITransferGroup* onGroupCreate(GroupInitParams& params) = 0;
    virtual ITransferGroup* onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* subscriber,
                                          std::uint64_t minMultipartSize, bool verify) = 0;
    virtual void getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                               std::vector<Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>>& out) = 0;

    std::list<GroupPtr> m_groups;
    std::int32_t m_nextId = 0;
    // Not owned.
    ITransferEngineCallback* m_engineCallback = nullptr;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_taskExecutor;
    std::mutex m_lock;
};

} // namespace bm_transfers
