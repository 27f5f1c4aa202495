#pragma once

#include "bm-transfers/Engine/TransferDefs.h"

#include <cstdint>
#include <string>

struct sqlite3;

namespace bm_transfers
{

// What upload and download group tables share: the stored part of a group, and the row operations
// that differ only by the table they run on. Failures are logged, never thrown.
class CGroupsDbInfoBase
{
public:
    // One stored group. The bucket's properties text is not stored and reads back empty.
    struct GroupInfo
    {
        GroupInfo() = default;
        GroupInfo(const GroupInfo&) = default;
        GroupInfo(GroupInfo&&) = default;
        GroupInfo& operator=(const GroupInfo&) = default;
        GroupInfo& operator=(GroupInfo&&) = default;
        virtual ~GroupInfo() = default;

        transfer_defs::BucketInfo bucketInfo;
        std::int32_t groupId = 0;
        bool paused = false;
        std::uint32_t retryCount = 0;
    };

    void remove(int groupId);
    void setPaused(int groupId, bool paused);
    void setRetryCount(int groupId, unsigned int count);

protected:
    CGroupsDbInfoBase(sqlite3* db, const std::string& tableName);

    // Runs "UPDATE <table> SET <assignment> WHERE GroupId=:gi" with the value and the group id. A failure
    // is logged as "Exception when trying to <what> field in <table> table. " and the error text.
    void updateColumn(int groupId, const char* assignment, std::int64_t value, const char* what);

    // The store's connection (owned by CDatabase, which outlives every accessor).
    sqlite3* m_db;
    const std::string m_tableName;
};

} // namespace bm_transfers
