#pragma once

#include "bm-transfers/Store/CGroupsDbInfoBase.h"

#include <string>
#include <vector>

namespace Poco
{
namespace Data
{
class Session;
}
} // namespace Poco

namespace bm_transfers
{

// DownloadGroupsDictionary: one row per download group; used through CDbDownloadGroupInfoAggregator.
// No lock: a group's row is written only by its group or read by the start-up loader.
class CDownloadGroupsDbInfo : public CGroupsDbInfoBase
{
public:
    struct GroupInfo : public CGroupsDbInfoBase::GroupInfo
    {
        // Folder into which the group downloads.
        std::string downloadPath;
    };

    explicit CDownloadGroupsDbInfo(Poco::Data::Session& session);

    static const std::string& getTableName();
    static const std::string& getGroupIdColName();

    void insert(GroupInfo& info);
    // Empties `groups`, then appends one record per stored row.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<GroupInfo>& groups);
};

} // namespace bm_transfers
