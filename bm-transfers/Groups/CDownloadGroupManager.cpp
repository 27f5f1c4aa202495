/*
 * Builds download groups from a caller's parameters or from a stored database row. Both ways fill
 * one init record, which the group's constructor takes. The file factory, path chooser and engine
 * callback are read at that moment, so a group receives only what was set before its creation.
 * Failure gives null: exceptions are logged here, a failed allocation of the group object is not.
 */
#include "bm-transfers/Groups/CDownloadGroupManager.h"

#include "bm-transfers/Downloads/IDownloadFileFactory.h"
#include "bm-transfers/Downloads/IDownloadPathChooser.h"
#include "bm-transfers/Engine/IDownloadEngineCallback.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"

#include <exception>
#include <new>

namespace bm_transfers
{

CDownloadGroupManager::CDownloadGroupManager() = default;
CDownloadGroupManager::~CDownloadGroupManager() = default;

void CDownloadGroupManager::setFileFactory(std::shared_ptr<IDownloadFileFactory> factory)
{
    m_fileFactory = std::move(factory);
}

void CDownloadGroupManager::setPathChooser(std::shared_ptr<IDownloadPathChooser> chooser)
{
    m_pathChooser = std::move(chooser);
}

ITransferGroup* CDownloadGroupManager::onGroupCreate(GroupInitParams& params)
{
    try
    {
        // The reference cast throws std::bad_cast for parameters of another kind, which ends in
        // the catch below. The record is a copy, so the defaults filled in next don't reach the
        // caller's object.
        CDownloadGroup::TransferGroupInitParams record = dynamic_cast<CDownloadGroup::TransferGroupInitParams&>(params);
        // A pointer cast gives null instead of throwing, and the group accepts a null callback.
        record.engineCallback = dynamic_cast<IDownloadEngineCallback*>(m_engineCallback);
        if (!record.fileFactory)
            record.fileFactory = m_fileFactory;
        if (!record.pathChooser)
            record.pathChooser = m_pathChooser;
        return new (std::nothrow) CDownloadGroup(record);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Error configuring group: Exception: " << e.what());
        return nullptr;
    }
}

// The unnamed last argument has no effect for downloads.
ITransferGroup* CDownloadGroupManager::onGroupCreate(CGroupsDbInfoBase::GroupInfo& row, void* subscriber,
                                                     std::uint64_t minMultipartSize, bool)
{
    try
    {
        auto& stored = dynamic_cast<CDbDownloadGroupInfoAggregator::GroupInfo&>(row);
        CDownloadGroup::TransferGroupInitParams record;
        record.bucketInfo = stored.bucketInfo;
        record.groupId = stored.groupId;
        record.subscriber = subscriber;
        // Marks the group as restored; its id, folder and parameters come from the row.
        record.isNew = false;
        record.taskExecutor = m_taskExecutor;
        record.downloadPath = stored.downloadPath;
        record.minMultipartSize = minMultipartSize;
        record.engineCallback = dynamic_cast<IDownloadEngineCallback*>(m_engineCallback);
        record.groupParameters = stored.params;
        record.fileFactory = m_fileFactory;
        record.pathChooser = m_pathChooser;
        // nothrow covers only the group's own memory; an exception from the constructor still
        // reaches the catch.
        return new (std::nothrow) CDownloadGroup(record);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Error configuring group: Exception: " << e.what());
        return nullptr;
    }
}

void CDownloadGroupManager::getGroupInfos(CDatabaseDumpAnalyzer& analyzer,
                                          std::vector<Poco::SharedPtr<CGroupsDbInfoBase::GroupInfo>>& out)
{
    // Appends heap copies, keeping what out already holds. Their concrete type is the one the row
    // overload of onGroupCreate casts to.
    for (const CDbDownloadGroupInfoAggregator::GroupInfo& row : analyzer.getDownloadGroups())
        out.emplace_back(new CDbDownloadGroupInfoAggregator::GroupInfo(row));
}

} // namespace bm_transfers
