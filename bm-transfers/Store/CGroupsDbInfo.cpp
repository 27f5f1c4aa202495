/*
 * Stores upload groups as rows of one SQLite table and reads them back, sealing the bucket token
 * before it is written and opening it after it is read. Fields and columns are matched by
 * position, so the table definition, the insert text and the row handler must agree. The marked
 * flag is updated here through the base class's updateColumn, while deletion and the paused and
 * retry updates are inherited whole.
 */
#include "bm-transfers/Store/CGroupsDbInfo.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "bm-transfers/Store/DbQueryHelper.h"
#include "bm-transfers/Store/StoreTexts.h"

namespace bm_transfers
{

// Columns: BucketUid, BucketToken (as stored: sealed), BucketType, ExpirationDate, GroupId, Paused, Marked, RetryCount.
template <> struct CRowTypeHandler<CGroupsDbInfo::GroupInfo>
{
    // Binds eight parameters from pos on; with pos 1, marked is parameter 7 and the retry count
    // parameter 8. The token is bound as given, so the caller must have sealed it.
    static void bind(CSqlStatement& st, int pos, const CGroupsDbInfo::GroupInfo& row)
    {
        st.bind(pos, row.bucketInfo.bucketId);
        st.bind(pos + 1, row.bucketInfo.token);
        st.bind(pos + 2, row.bucketInfo.bucketType);
        st.bindUnsigned(pos + 3, row.bucketInfo.tokenExpires);
        st.bind(pos + 4, static_cast<std::int64_t>(row.groupId));
        st.bindBool(pos + 5, row.paused);
        st.bindBool(pos + 6, row.marked);
        st.bind(pos + 7, static_cast<std::int64_t>(row.retryCount));
    }

    static void extract(const CSqlStatement& st, CGroupsDbInfo::GroupInfo& row)
    {
        st.read(0, row.bucketInfo.bucketId);
        st.read(1, row.bucketInfo.token);
        st.read(2, row.bucketInfo.bucketType);
        st.read(3, row.bucketInfo.tokenExpires);
        st.read(4, row.groupId);
        st.read(5, row.paused);
        st.read(6, row.marked);
        st.read(7, row.retryCount);
    }
};

CGroupsDbInfo::CGroupsDbInfo(Poco::Data::Session& session)
    : CGroupsDbInfoBase(db_query_helper::connectionHandle(session), "GroupsDictionary")
{
    try
    {
        // The GroupId column name is fixed by the base class, whose update and delete statements
        // filter on it.
        CSqlStatement(m_db, "CREATE TABLE IF NOT EXISTS GroupsDictionary (BucketUid VARCHAR(40), "
                            "BucketToken VARCHAR(40), BucketType VARCHAR, ExpirationDate UINTEGER64, "
                            "GroupId UINTEGER16 PRIMARY KEY, Paused BOOLEAN, Marked BOOLEAN, RetryCount UINTEGER32)")
            .execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to create GroupsDictionary table. " << e.what());
    }
}

void CGroupsDbInfo::insert(GroupInfo& info)
{
    try
    {
        GroupInfo row = info;
        // Seals into the copy, so the caller's group keeps a usable token.
        row.bucketInfo.token = CStoreSecretSealer::instance().seal(info.bucketInfo.token);
        CSqlStatement st(m_db, "INSERT INTO GroupsDictionary VALUES(:bi, :bt, :bty, :ed, :gi, :pa, :ma, :rc)");
        CRowTypeHandler<GroupInfo>::bind(st, 1, row);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into GroupsDictionary table. " << e.what());
    }
}

bool CGroupsDbInfo::extractAll(std::vector<GroupInfo>& groups)
{
    bool complete = true;
    groups.clear();
    try
    {
        // Columns arrive in table order, which is what the positional reads in extract depend on.
        CSqlStatement st(m_db, "SELECT * FROM GroupsDictionary");
        while (st.step())
        {
            GroupInfo row;
            CRowTypeHandler<GroupInfo>::extract(st, row);
            groups.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from GroupsDictionary table. " << e.what());
        complete = false;
    }
    // Done outside the try block, so groups read before an error also get their tokens opened.
    for (GroupInfo& row : groups)
        row.bucketInfo.token = store_texts::openStoredSecret(row.bucketInfo.token, "GroupsDictionary");
    return complete;
}

void CGroupsDbInfo::setMarked(int groupId, bool marked)
{
    // The flag is stored as 1 or 0, and the last argument only completes the log line of a failed
    // update.
    updateColumn(groupId, "Marked=:ma", marked ? 1 : 0, "update marked");
}

} // namespace bm_transfers
