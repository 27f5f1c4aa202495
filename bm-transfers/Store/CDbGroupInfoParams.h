#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace Poco
{
namespace Data
{
class Session;
}
} // namespace Poco

namespace bm_transfers
{

// GroupInfoParams: the named parameters of download groups, one row per entry; used through
// CDbDownloadGroupInfoAggregator. No lock, as for the group rows.
class CDbGroupInfoParams
{
public:
    using ParamsMap = std::map<std::string, std::string>;

    // The parameters of one group.
    struct GrouInfoData
    {
        GrouInfoData() = default;
        // A new map holding that one pair (moved in).
        GrouInfoData(int id, std::pair<std::string, std::string>& entry);

        std::int32_t groupId = 0;
        std::shared_ptr<ParamsMap> params;
    };

    // Creates the table with its key referring to groupsTable(groupIdColumn).
    CDbGroupInfoParams(Poco::Data::Session& session, const std::string& groupsTable, const std::string& groupIdColumn);

    // One row per entry in key order; a map without entries stores nothing and is logged as a failure.
    // Rows stored before a failing one stay.
    void insert(GrouInfoData& data);
    // Appends the stored entries, gathered into one map per group in the order of each group's first row.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<GrouInfoData>& data);
    void remove(int groupId);

private:
    sqlite3* m_db;
};

} // namespace bm_transfers
