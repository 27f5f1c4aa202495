/*
 * Keeps the transfer groups in one list behind m_lock, numbers them and finds them by id, bucket
 * or address, while hooks of the derived class build the actual objects. Lookups hand out shared
 * pointers, so a group removed from the list lives on until its last user lets go. The mutex is
 * not recursive: hooks and group methods called under it must not call back into a locking method
 * here.
 */
#include "bm-transfers/Groups/CGroupManagerBase.h"

#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"

#include <algorithm>

namespace bm_transfers
{

CGroupManagerBase::CGroupManagerBase() = default;

CGroupManagerBase::~CGroupManagerBase()
{
    m_taskExecutor.reset();
    m_groups.clear();
}

// Read when a group is created; groups already in the list keep the executor they were given.
void CGroupManagerBase::setTaskExecutor(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor)
{
    m_taskExecutor = executor;
}

void CGroupManagerBase::setTransferEngineCallback(ITransferEngineCallback* callback)
{
    m_engineCallback = callback;
}

int CGroupManagerBase::createGroup(GroupInitParams& params)
{
    std::lock_guard<std::mutex> lock(m_lock);
    params.groupId = m_nextId;
    params.isNew = true;
    params.taskExecutor = m_taskExecutor;
    ITransferGroup* group = onGroupCreate(params);
    if (!group)
        return -1;
    m_groups.emplace_back(group);
    // An id is used up only on success: with m_nextId at 7, a failed creation answers -1 and the
    // next attempt gets 7 again, leaving 8.
    return m_nextId++;
}

void CGroupManagerBase::createGroupsFromDbInfo(void* subscriber, std::uint64_t minMultipartSize, bool verify)
{
    std::lock_guard<std::mutex> lock(m_lock);
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    if (!analyzer)
        return;
    std::vector<Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>> rows;
    getGroupInfos(*analyzer, rows);
    for (Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>& row : rows)
    {
        // Every stored id counts, restored or not: its rows stay in the store under that id.
        m_nextId = std::max(m_nextId, row->groupId);
        ITransferGroup* created = onGroupCreate(*row, subscriber, minMultipartSize, verify);
        if (!created)
            continue;
        GroupPtr group(created);
        m_groups.push_back(group);
        if (row->paused)
            group->pauseGroup();
        // The count came from the store, so it is not written back.
        group->setRetryCounter(row->retryCount, false);
        group->loadInfoFromDb();
    }
    // Moves past the highest stored id: rows 3, 9 and 5 raise a lower m_nextId to 9, and the next
    // new group gets 10.
    if (!rows.empty())
        ++m_nextId;
}

int CGroupManagerBase::findGroupByBucketId(const std::string& bucketId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (GroupPtr& group : m_groups)
    {
        if (group->getBucketId() == bucketId)
            return group->getId();
    }
    return -1;
}

CGroupManagerBase::GroupPtr CGroupManagerBase::getGroupById(int id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    return getGroupByIdNoLock(id);
}

// The caller holds m_lock.
CGroupManagerBase::GroupPtr CGroupManagerBase::getGroupByIdNoLock(int id)
{
    auto it = getGroupIteratorByIdNoLock(id);
    return it == m_groups.end() ? GroupPtr() : *it;
}

// The iterator may be used only while the caller still holds m_lock.
std::list<CGroupManagerBase::GroupPtr>::iterator CGroupManagerBase::getGroupIteratorByIdNoLock(int id)
{
    return std::find_if(m_groups.begin(), m_groups.end(), [id](GroupPtr& group) { return group->getId() == id; });
}

// Lets a caller visit the groups without holding the lock between them: it adds each answer to its
// list and asks again until the answer is null.
CGroupManagerBase::GroupPtr CGroupManagerBase::findGroupNotInList(std::list<GroupPtr>& groups)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (GroupPtr& group : m_groups)
    {
        const bool listed = std::any_of(groups.begin(), groups.end(),
                                        [&group](const GroupPtr& other) { return other.get() == group.get(); });
        if (!listed)
            return group;
    }
    return GroupPtr();
}

void CGroupManagerBase::removeGroup(GroupPtr& group)
{
    // The group may go with the last pointer: released after the lock.
    GroupPtr removed;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(m_groups.begin(), m_groups.end(),
                           [&group](const GroupPtr& other) { return other.get() == group.get(); });
    if (it != m_groups.end())
    {
        removed = *it;
        m_groups.erase(it);
    }
}

void CGroupManagerBase::removeGroup(int id)
{
    // Declared before the guard and so destroyed after it: a group's destructor does not run under
    // m_lock.
    GroupPtr removed;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = getGroupIteratorByIdNoLock(id);
    if (it != m_groups.end())
    {
        removed = *it;
        m_groups.erase(it);
    }
}

void CGroupManagerBase::removeAll()
{
    std::list<GroupPtr> removed;
    std::lock_guard<std::mutex> lock(m_lock);
    // Ids are not reset, so later groups do not reuse those of the removed ones.
    removed.swap(m_groups);
}

bool CGroupManagerBase::isGroupInList(ITransferGroup* group)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only addresses are compared and the pointer is not followed, so it may belong to a group
    // already destroyed.
    return std::any_of(m_groups.begin(), m_groups.end(),
                       [group](const GroupPtr& other) { return other.get() == group; });
}

void CGroupManagerBase::passCallbackToGroups(void* subscriber)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Each group takes its own mutex inside m_lock. Code that holds a group's mutex must therefore
    // not call a locking method here, or the two orders can deadlock.
    for (GroupPtr& group : m_groups)
        group->setCallback(subscriber);
}

void CGroupManagerBase::forEach(const std::function<void(GroupPtr&)>& function)
{
    // A snapshot, so that the function may run long, and the list may change meanwhile.
    std::list<GroupPtr> groups;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        groups = m_groups;
    }
    // A group removed meanwhile is still visited, and one added meanwhile is not.
    for (GroupPtr& group : groups)
        function(group);
}

std::size_t CGroupManagerBase::size()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_groups.size();
}

} // namespace bm_transfers
