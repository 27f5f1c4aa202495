/*
 * Keeps one row per part of a downloaded file, identified by file id and offset together. Each
 * operation holds m_mutex for its whole body, so calls on one object do not interleave, and runs
 * its statement in a try block. Failures are logged and not passed on; only extractAll reports
 * them, through its result.
 */
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/DbQueryHelper.h"

namespace bm_transfers
{

// Columns: FileUid, Offset, BytesToTransfer, State, Md5.
template <> struct CRowTypeHandler<CDownloadChannelsDbInfo::ChannelInfo>
{
    // The order must match the table's columns, because insert names no column list. With pos 1
    // the offset goes to parameter 2 and md5 to parameter 5.
    static void bind(CSqlStatement& st, int pos, const CDownloadChannelsDbInfo::ChannelInfo& row)
    {
        st.bind(pos, row.fileUid);
        st.bindUnsigned(pos + 1, row.offset);
        st.bindUnsigned(pos + 2, row.bytesToTransfer);
        st.bind(pos + 3, static_cast<std::int64_t>(row.state));
        st.bind(pos + 4, row.md5);
    }

    // Relies on SELECT * giving the columns in creation order; a column added in the middle would
    // shift the ones after it.
    static void extract(const CSqlStatement& st, CDownloadChannelsDbInfo::ChannelInfo& row)
    {
        st.read(0, row.fileUid);
        st.read(1, row.offset);
        st.read(2, row.bytesToTransfer);
        st.read(3, row.state);
        st.read(4, row.md5);
    }
};

CDownloadChannelsDbInfo::CDownloadChannelsDbInfo(Poco::Data::Session& session)
    : m_db(db_query_helper::connectionHandle(session))
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // An existing table is left as it is, with its rows. The key spans both columns, so one
        // file may have parts at offsets 0 and 1000 but not two at 0.
        CSqlStatement(m_db, "CREATE TABLE IF NOT EXISTS DownloadChannelsDictionary (FileUid VARCHAR(40), "
                            "Offset UINTEGER64, BytesToTransfer UINTEGER64, State INTEGER8, Md5 VARCHAR(40), "
                            "PRIMARY KEY(FileUid, Offset))")
            .execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to create DownloadChannelsDictionary table. " << e.what());
    }
}

void CDownloadChannelsDbInfo::insert(ChannelInfo& info)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // A plain INSERT: when the file id and offset are already stored, the statement fails, the
        // failure is logged and the old row stays.
        CSqlStatement st(m_db, "INSERT INTO DownloadChannelsDictionary VALUES(:fi, :lo, :bt, :st, :md)");
        CRowTypeHandler<ChannelInfo>::bind(st, 1, info);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into DownloadChannelsDictionary table. " << e.what());
    }
}

bool CDownloadChannelsDbInfo::extractAll(std::vector<ChannelInfo>& channels)
{
    bool complete = true;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Replaces the caller's contents, unlike the extractAll of the group parameters, which
    // appends. Clearing before the query means that a failed one leaves no old rows behind.
    channels.clear();
    try
    {
        CSqlStatement st(m_db, "SELECT * FROM DownloadChannelsDictionary");
        while (st.step())
        {
            ChannelInfo row;
            CRowTypeHandler<ChannelInfo>::extract(st, row);
            channels.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from DownloadChannelsDictionary table. " << e.what());
        // Rows read so far stay in the vector; the false answer makes CDatabaseDumpAnalyzer skip
        // its removal of orphans.
        complete = false;
    }
    return complete;
}

void CDownloadChannelsDbInfo::remove(std::string& fileUid)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // Removes the file's parts at whatever offset; an id without rows is not an error.
        CSqlStatement st(m_db, "DELETE FROM DownloadChannelsDictionary WHERE FileUid=:fu");
        st.bind(1, fileUid);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from DownloadChannelsDictionary table. " << e.what());
    }
}

void CDownloadChannelsDbInfo::remove(std::set<std::string>& fileUids)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // An empty set ends here, so deleteWhereIn gets at least one id.
    if (fileUids.empty())
        return;
    try
    {
        db_query_helper::deleteWhereIn(m_db, "DownloadChannelsDictionary", "FileUid", fileUids);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from DownloadChannelsDictionary table. " << e.what());
    }
}

void CDownloadChannelsDbInfo::modifyState(std::string& fileUid, unsigned long long offset, unsigned int state)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // Both key columns are compared, so at most one row changes, and a part that is not stored
        // is passed over silently. The parameters are numbered as they appear in this text, so the
        // state comes first here, not fourth as in insert.
        CSqlStatement st(m_db, "UPDATE DownloadChannelsDictionary SET State=:st WHERE FileUid=:fu AND Offset=:lo");
        st.bind(1, static_cast<std::int64_t>(state));
        st.bind(2, fileUid);
        st.bindUnsigned(3, offset);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to update DownloadChannelsDictionary table. " << e.what());
    }
}

} // namespace bm_transfers
