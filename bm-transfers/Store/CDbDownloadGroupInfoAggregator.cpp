/*
 * Presents two tables, the download group rows and their parameters, as one record per group.
 * insert and remove go to the group row first and then to the parameters, pause state and retry
 * count touch the row alone, and extractAll joins both tables in memory by group id.
 */
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"

namespace bm_transfers
{

// Moves the path and the map out of the arguments and copies the other fields.
CDbDownloadGroupInfoAggregator::GroupInfo::GroupInfo(CDownloadGroupsDbInfo::GroupInfo&& row,
                                                     std::shared_ptr<CDbGroupInfoParams::ParamsMap>&& parameters)
    : params(std::move(parameters))
{
    bucketInfo = row.bucketInfo;
    groupId = row.groupId;
    paused = row.paused;
    retryCount = row.retryCount;
    downloadPath = std::move(row.downloadPath);
}

CDbDownloadGroupInfoAggregator::CDbDownloadGroupInfoAggregator(Poco::Data::Session& session)
    : m_groups(session),
      m_params(session, CDownloadGroupsDbInfo::getTableName(), CDownloadGroupsDbInfo::getGroupIdColName())
{}

void CDbDownloadGroupInfoAggregator::insert(GroupInfo& info)
{
    m_groups.insert(info);
    // Only a null map is skipped; an empty one goes on to m_params, which logs it as a failure.
    if (!info.params)
        return;
    CDbGroupInfoParams::GrouInfoData data;
    data.groupId = info.groupId;
    data.params = info.params;
    m_params.insert(data);
}

void CDbDownloadGroupInfoAggregator::remove(int groupId)
{
    m_groups.remove(groupId);
    m_params.remove(groupId);
}

void CDbDownloadGroupInfoAggregator::setPaused(int groupId, bool paused)
{
    m_groups.setPaused(groupId, paused);
}

void CDbDownloadGroupInfoAggregator::setRetryCount(int groupId, unsigned int count)
{
    m_groups.setRetryCount(groupId, count);
}

bool CDbDownloadGroupInfoAggregator::extractAll(std::vector<GroupInfo>& groups)
{
    std::vector<CDownloadGroupsDbInfo::GroupInfo> rows;
    std::vector<CDbGroupInfoParams::GrouInfoData> params;
    // Both reads run before their results are combined, so a failure in one does not stop the
    // other.
    const bool groupsComplete = m_groups.extractAll(rows);
    const bool paramsComplete = m_params.extractAll(params);
    for (CDownloadGroupsDbInfo::GroupInfo& row : rows)
    {
        // Stays null when the group has no entry. The first match is enough, since m_params
        // gathers a group into one entry.
        std::shared_ptr<CDbGroupInfoParams::ParamsMap> map;
        for (const CDbGroupInfoParams::GrouInfoData& entry : params)
        {
            if (entry.groupId == row.groupId)
            {
                map = entry.params;
                break;
            }
        }
        groups.emplace_back(std::move(row), std::move(map));
    }
    return groupsComplete && paramsComplete;
}

} // namespace bm_transfers
