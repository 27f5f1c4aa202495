/*
 * Stores upload parts in a flat SQLite table and rebuilds them from it. On insert a part is spread
 * over one row per header, with its URL and header values sealed first; on reading, rows with the
 * same file and offset are folded back into one part and the secrets opened. Each operation takes
 * the mutex, runs its statement on the shared connection and turns an exception into a log line,
 * so callers learn of a failure only from extractAll's result.
 */
#include "bm-transfers/Store/CChannelsDbInfo.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "bm-transfers/Store/DbQueryHelper.h"
#include "bm-transfers/Store/StoreTexts.h"

namespace bm_transfers
{

// Columns: FileUid, Url, LocalOffset, BytesToUpload, State, HttpHeaderName, HttpHeaderValue; the URL
// and the header value as stored (sealed).
template <> struct CRowTypeHandler<CChannelsDbInfo::ChannelInfoLinear>
{
    // Parameters count from 1 in SQLite, so insert passes pos 1: the URL goes to parameter 2 and
    // the header value to parameter 7. The order must stay that of the table's columns, because
    // the INSERT names none.
    static void bind(CSqlStatement& st, int pos, const CChannelsDbInfo::ChannelInfoLinear& row)
    {
        st.bind(pos, row.fileUid);
        st.bind(pos + 1, row.url);
        st.bindUnsigned(pos + 2, row.localOffset);
        st.bindUnsigned(pos + 3, row.bytesToUpload);
        st.bind(pos + 4, static_cast<std::int64_t>(row.state));
        st.bind(pos + 5, row.headerName);
        st.bind(pos + 6, row.headerValue);
    }

    // Result columns count from 0, unlike bound parameters. The query is a SELECT *, so these
    // indexes follow the column order of the CREATE TABLE statement and must change together with
    // it.
    static void extract(const CSqlStatement& st, CChannelsDbInfo::ChannelInfoLinear& row)
    {
        st.read(0, row.fileUid);
        st.read(1, row.url);
        st.read(2, row.localOffset);
        st.read(3, row.bytesToUpload);
        st.read(4, row.state);
        st.read(5, row.headerName);
        st.read(6, row.headerValue);
    }
};

CChannelsDbInfo::CChannelsDbInfo(Poco::Data::Session& session) : m_db(db_query_helper::connectionHandle(session))
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // The header name belongs to the key because a part with two headers has two rows with
        // equal FileUid and LocalOffset. A repeated header name within one part, or a part
        // inserted twice, is refused by the key and logged.
        CSqlStatement(m_db, "CREATE TABLE IF NOT EXISTS ChannelsDictionary (FileUid VARCHAR(40), Url VARCHAR, "
                            "LocalOffset UINTEGER64, BytesToUpload UINTEGER64, State INTEGER8, HttpHeaderName VARCHAR, "
                            "HttpHeaderValue VARCHAR, PRIMARY KEY(FileUid, LocalOffset, HttpHeaderName))")
            .execute();
    }
    catch (const std::exception& e)
    {
        // The object stays usable after a failure here; if the table is really absent, later
        // operations fail and log on their own.
        BM_LOG_ERROR("Exception when trying to create ChannelsDictionary table. " << e.what());
    }
}

void CChannelsDbInfo::insert(ChannelInfo& info)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    std::vector<std::pair<std::string, std::string>> headers = info.headers;
    // Adds one pair of empty strings, so that the loop below still writes a row for a part without
    // headers; extractAll recognises that row by its empty name.
    if (headers.empty())
        headers.emplace_back();
    for (const auto& header : headers)
    {
        try
        {
            ChannelInfoLinear row;
            row.fileUid = info.fileUid;
            row.url = CStoreSecretSealer::instance().seal(info.url);
            row.localOffset = info.localOffset;
            row.bytesToUpload = info.bytesToUpload;
            row.state = info.state;
            row.headerName = header.first;
            row.headerValue = CStoreSecretSealer::instance().seal(header.second);
            CSqlStatement st(m_db, "INSERT INTO ChannelsDictionary VALUES(:fi, :url, :lo, :bu, :st, :hn, :hv)");
            CRowTypeHandler<ChannelInfoLinear>::bind(st, 1, row);
            st.execute();
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Exception when trying to insert into ChannelsDictionary table. " << e.what());
        }
    }
}

// Works in two passes: rows are copied out first, and secrets are opened only after the statement
// is gone. For example, rows (f1, 0, A), (f1, 0, B) and (f1, 4096, empty name) become two parts,
// the first with two headers and the second with none.
bool CChannelsDbInfo::extractAll(std::vector<ChannelInfo>& channels)
{
    bool complete = true;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Declared outside the try block, so that rows read before a failure are still turned into
    // parts.
    std::vector<ChannelInfoLinear> rows;
    try
    {
        CSqlStatement st(m_db, "SELECT * FROM ChannelsDictionary");
        while (st.step())
        {
            ChannelInfoLinear row;
            CRowTypeHandler<ChannelInfoLinear>::extract(st, row);
            rows.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from ChannelsDictionary table. " << e.what());
        complete = false;
    }

    for (ChannelInfoLinear& row : rows)
    {
        // The search covers the caller's existing entries as well as the parts added here. URL,
        // size and state are taken from the first row of a new part; later rows add just their
        // header.
        auto part = channels.begin();
        for (; part != channels.end(); ++part)
        {
            if (part->fileUid == row.fileUid && part->localOffset == row.localOffset)
                break;
        }
        if (part == channels.end())
        {
            ChannelInfo info;
            info.fileUid = row.fileUid;
            info.url = store_texts::openStoredSecret(row.url, "ChannelsDictionary");
            info.localOffset = row.localOffset;
            info.bytesToUpload = row.bytesToUpload;
            info.state = row.state;
            channels.push_back(std::move(info));
            // push_back may move the vector's storage and invalidate the iterator, so it is set
            // again to the new last element.
            part = channels.end() - 1;
        }
        if (!row.headerName.empty())
            part->headers.emplace_back(row.headerName,
                                       store_texts::openStoredSecret(row.headerValue, "ChannelsDictionary"));
    }
    return complete;
}

// Removes the file's parts at every offset; a file without rows is no error.
void CChannelsDbInfo::remove(std::string& fileUid)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CSqlStatement st(m_db, "DELETE FROM ChannelsDictionary WHERE FileUid=:fu");
        st.bind(1, fileUid);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from ChannelsDictionary table. " << e.what());
    }
}

void CChannelsDbInfo::remove(std::set<std::string>& fileUids)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (fileUids.empty())
        return;
    try
    {
        db_query_helper::deleteWhereIn(m_db, "ChannelsDictionary", "FileUid", fileUids);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from ChannelsDictionary table. " << e.what());
    }
}

void CChannelsDbInfo::modifyState(std::string& fileUid, unsigned long long localOffset, unsigned int state)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // The header name is left out of the condition on purpose of consistency: a part's rows
        // must agree on State, since extractAll takes it from whichever row comes first. An
        // unknown part matches no row and changes nothing.
        CSqlStatement st(m_db, "UPDATE ChannelsDictionary SET State=:st WHERE FileUid=:fu AND LocalOffset=:lo");
        st.bind(1, static_cast<std::int64_t>(state));
        st.bind(2, fileUid);
        st.bindUnsigned(3, localOffset);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to update ChannelsDictionary table. " << e.what());
    }
}

} // namespace bm_transfers
