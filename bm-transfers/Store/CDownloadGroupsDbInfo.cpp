/*
 * Stores download groups as rows of one SQLite table and reads them back, with the bucket token
 * sealed on the way in and opened on the way out. The row handler ties fields to columns by
 * position, so the table definition, the insert and the handler have to change together. Deleting
 * a group and updating its paused flag or retry count come from the base class, which gets the
 * table name from the constructor.
 */
#include "bm-transfers/Store/CDownloadGroupsDbInfo.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "bm-transfers/Store/DbQueryHelper.h"
#include "bm-transfers/Store/StoreTexts.h"

namespace bm_transfers
{
namespace
{
// These strings are built during static initialisation, so no static object in another source file
// may construct this class or call the two getters from its own constructor. The insert and select
// texts spell the table name out, and the base class spells out GroupId, so changing a constant
// alone would break them.
const std::string TABL_NAME = "DownloadGroupsDictionary";
const std::string GROUP_ID_COL_NAME = "GroupId";
} // namespace

// Columns: BucketUid, BucketToken (as stored: sealed), BucketType, ExpirationDate, GroupId, Paused,
// DownloadPath, RetryCount.
template <> struct CRowTypeHandler<CDownloadGroupsDbInfo::GroupInfo>
{
    // The retry count is widened from 32 unsigned bits to 64 signed bits, so even 4294967295 stays
    // positive.
    static void bind(CSqlStatement& st, int pos, const CDownloadGroupsDbInfo::GroupInfo& row)
    {
        st.bind(pos, row.bucketInfo.bucketId);
        st.bind(pos + 1, row.bucketInfo.token);
        st.bind(pos + 2, row.bucketInfo.bucketType);
        st.bindUnsigned(pos + 3, row.bucketInfo.tokenExpires);
        st.bind(pos + 4, static_cast<std::int64_t>(row.groupId));
        st.bindBool(pos + 5, row.paused);
        st.bind(pos + 6, row.downloadPath);
        st.bind(pos + 7, static_cast<std::int64_t>(row.retryCount));
    }

    // Leaves the token as stored; extractAll opens it once the reading is over.
    static void extract(const CSqlStatement& st, CDownloadGroupsDbInfo::GroupInfo& row)
    {
        st.read(0, row.bucketInfo.bucketId);
        st.read(1, row.bucketInfo.token);
        st.read(2, row.bucketInfo.bucketType);
        st.read(3, row.bucketInfo.tokenExpires);
        st.read(4, row.groupId);
        st.read(5, row.paused);
        st.read(6, row.downloadPath);
        st.read(7, row.retryCount);
    }
};

const std::string& CDownloadGroupsDbInfo::getTableName()
{
    return TABL_NAME;
}

const std::string& CDownloadGroupsDbInfo::getGroupIdColName()
{
    return GROUP_ID_COL_NAME;
}

CDownloadGroupsDbInfo::CDownloadGroupsDbInfo(Poco::Data::Session& session)
    : CGroupsDbInfoBase(db_query_helper::connectionHandle(session), TABL_NAME)
{
    // A failure here is only logged and the object is still constructed, so a caller cannot tell
    // from the constructor whether the table exists.
    try
    {
        CSqlStatement(m_db, "CREATE TABLE IF NOT EXISTS " + TABL_NAME +
                                " (BucketUid VARCHAR(40), BucketToken VARCHAR(40), BucketType VARCHAR, "
                                "ExpirationDate UINTEGER64, " +
                                GROUP_ID_COL_NAME +
                                " UINTEGER16 PRIMARY KEY, Paused BOOLEAN, DownloadPath VARCHAR, RetryCount UINTEGER32)")
            .execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to create DownloadGroupsDictionary table. " << e.what());
    }
}

void CDownloadGroupsDbInfo::insert(GroupInfo& info)
{
    try
    {
        // Works on a copy, because sealing in place would replace the token the caller goes on
        // using.
        GroupInfo row = info;
        row.bucketInfo.token = CStoreSecretSealer::instance().seal(info.bucketInfo.token);
        // Parameters are bound by position and their names carry no meaning for the binding: :bm,
        // the seventh, receives the download path. A GroupId already in the table makes the insert
        // fail.
        CSqlStatement st(m_db, "INSERT INTO DownloadGroupsDictionary VALUES(:bi, :bt, :bty, :ed, :gi, :pa, :bm, :rc)");
        CRowTypeHandler<GroupInfo>::bind(st, 1, row);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into DownloadGroupsDictionary table. " << e.what());
    }
}

bool CDownloadGroupsDbInfo::extractAll(std::vector<GroupInfo>& groups)
{
    bool complete = true;
    groups.clear();
    try
    {
        CSqlStatement st(m_db, "SELECT * FROM DownloadGroupsDictionary");
        while (st.step())
        {
            GroupInfo row;
            CRowTypeHandler<GroupInfo>::extract(st, row);
            groups.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from DownloadGroupsDictionary table. " << e.what());
        complete = false;
    }
    // Covers the rows kept from an interrupted read as well, so each returned token has been
    // through openStoredSecret.
    for (GroupInfo& row : groups)
        row.bucketInfo.token = store_texts::openStoredSecret(row.bucketInfo.token, "DownloadGroupsDictionary");
    return complete;
}

} // namespace bm_transfers
