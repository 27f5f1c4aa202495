/*
 * Builds the upload groups that the base class registers, either from a caller's creation record
 * or from a stored row, and fills in the collaborators kept here. The base calls both creation
 * hooks with its list lock held and takes ownership of the raw pointer they answer. Exceptions
 * derived from std::exception end in the hooks as a logged error and a null answer, which the base
 * treats as no group.
 */
#include "bm-transfers/Groups/CGroupManager.h"

#include "bm-transfers/Engine/IUploadEngineCallback.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Rest/CFileProgressSender.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "bm-transfers/Uploads/IUploadFileFactory.h"

#include <exception>
#include <new>

namespace bm_transfers
{

CGroupManager::CGroupManager() = default;

CGroupManager::~CGroupManager()
{
    m_fileProgressSender = nullptr;
}

void CGroupManager::setFileProgressSender(Poco::SharedPtr<CFileProgressSender>& sender)
{
    m_fileProgressSender = sender;
}

void CGroupManager::setFileFactory(std::shared_ptr<IUploadFileFactory> factory)
{
    m_fileFactory = std::move(factory);
}

ITransferGroup* CGroupManager::onGroupCreate(GroupInitParams& params)
{
    try
    {
        // A record of another kind makes this reference cast throw std::bad_cast, so createGroup
        // answers -1.
        auto& record = dynamic_cast<CUploadGroup::TransferGroupInitParams&>(params);
        // The pointer cast does not throw: an unset callback, or one that is not an upload
        // engine's, becomes null.
        record.engineCallback = dynamic_cast<IUploadEngineCallback*>(m_engineCallback);
        record.taskExecutor = m_taskExecutor;
        record.fileProgressSender = m_fileProgressSender;
        if (!record.fileFactory)
            record.fileFactory = m_fileFactory;
        return new (std::nothrow) CUploadGroup(record);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Error configuring group: Exception: " << e.what());
        return nullptr;
    }
}

ITransferGroup* CGroupManager::onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* subscriber,
                                             std::uint64_t minMultipartSize, bool verify)
{
    try
    {
        auto& stored = dynamic_cast<CGroupsDbInfo::GroupInfo&>(row);
        CUploadGroup::TransferGroupInitParams record;
        record.bucketInfo = stored.bucketInfo;
        record.groupId = stored.groupId;
        record.subscriber = subscriber;
        record.isNew = false;
        record.taskExecutor = m_taskExecutor;
        record.minMultipartSize = minMultipartSize;
        record.engineCallback = dynamic_cast<IUploadEngineCallback*>(m_engineCallback);
        record.verifyUploads = verify;
        record.fileProgressSender = m_fileProgressSender;
        record.fileFactory = m_fileFactory;
        CUploadGroup* group = new (std::nothrow) CUploadGroup(record);
        // Marked before the base pauses the group and loads its files.
        if (group && stored.marked)
            group->markQueue(true);
        return group;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Error configuring group: Exception: " << e.what());
        return nullptr;
    }
}

void CGroupManager::getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                                  std::vector<Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>>& out)
{
    // Each row is copied as its full upload type, which the cast in the restoring onGroupCreate
    // relies on.
    for (const CGroupsDbInfo::GroupInfo& row : analyzer.getUploadGroups())
        out.emplace_back(new CGroupsDbInfo::GroupInfo(row));
}

} // namespace bm_transfers
