#pragma once

#include "bm-transfers/Store/CDbGroupInfoParams.h"
#include "bm-transfers/Store/CDownloadGroupsDbInfo.h"

#include <memory>
#include <vector>

namespace bm_transfers
{

// The download groups' store: each group's row together with its parameters. No lock of its own.
class CDbDownloadGroupInfoAggregator
{
public:
    struct GroupInfo : public CDownloadGroupsDbInfo::GroupInfo
    {
        GroupInfo() = default;
        GroupInfo(CDownloadGroupsDbInfo::GroupInfo&& row, std::shared_ptr<CDbGroupInfoParams::ParamsMap>&& parameters);

        // The group's parameters; null when it was created without.
        std::shared_ptr<CDbGroupInfoParams::ParamsMap> params;
    };

    explicit CDbDownloadGroupInfoAggregator(Poco::Data::Session& session);

    // The row, then the parameters when the map pointer is not null.
    void insert(GroupInfo& info);
    // The row, then its parameter rows.
    void remove(int groupId);
    void setPaused(int groupId, bool paused);
    void setRetryCount(int groupId, unsigned int count);
    // Appends one record per stored group, with its parameters or a null map.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<GroupInfo>& groups);

private:
    CDownloadGroupsDbInfo m_groups;
    CDbGroupInfoParams m_params;
};

} // namespace bm_transfers
