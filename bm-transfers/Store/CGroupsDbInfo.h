#pragma once

#include "bm-transfers/Store/CGroupsDbInfoBase.h"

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

// GroupsDictionary: one row per upload group. No lock: a group's row is written only by its group, or
// read by the start-up loader before transfers run. Failures are logged, never thrown.
class CGroupsDbInfo : public CGroupsDbInfoBase
{
public:
    struct GroupInfo : public CGroupsDbInfoBase::GroupInfo
    {
        // No more files will be added to the group.
        bool marked = false;
    };

    // Creates the table when it does not exist.
    explicit CGroupsDbInfo(Poco::Data::Session& session);

    void insert(GroupInfo& info);
    // Empties `groups`, then appends one record per stored row.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<GroupInfo>& groups);
    void setMarked(int groupId, bool marked);
};

} // namespace bm_transfers
