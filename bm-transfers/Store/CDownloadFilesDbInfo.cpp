/*
 * Stores the files to download as rows of one SQLite table, reads them all back, and updates or
 * deletes rows by file id. A record goes in with its direct URL sealed, and the row handler maps
 * its fields to the nine columns purely by position. extractAll opens the URLs again before it
 * hands the records out. The constructor creates the table that the other methods work on. Each
 * operation holds the same non-recursive mutex, so these methods must not call one another.
 * Failures are logged here, and only extractAll tells its caller about them.
 */
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlQuery.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/CSqlStatementCompiler.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "bm-transfers/Store/DbQueryHelper.h"
#include "bm-transfers/Store/StoreTexts.h"

namespace bm_transfers
{

// Columns: FileUid, FilePath, FileSize, ModificationDate, MD5digest, ParentGroupId, TmpFileName,
// DirectUrl (as stored: sealed), UrlExpires.
template <> struct CRowTypeHandler<CDownloadFilesDbInfo::FileInfo>
{
    // Fills nine consecutive parameters starting at pos, in the column order of the CREATE TABLE
    // text. With pos 1, the expiry lands on parameter 9. The row must already carry the sealed
    // URL, since it is bound as it stands.
    static void bind(CSqlStatement& st, int pos, const CDownloadFilesDbInfo::FileInfo& row)
    {
        st.bind(pos, row.id);
        st.bind(pos + 1, row.path);
        st.bindUnsigned(pos + 2, row.size);
        st.bindUnsigned(pos + 3, row.modified);
        st.bind(pos + 4, row.md5Digest);
        st.bind(pos + 5, static_cast<std::int64_t>(row.parentGroupId));
        st.bind(pos + 6, row.tmpFileName);
        st.bind(pos + 7, row.url);
        st.bindUnsigned(pos + 8, row.expires);
    }

    // Result columns count from 0 while parameters count from 1, so the URL that bind puts on
    // parameter 8 comes back from column 7. It is still sealed at this point.
    static void extract(const CSqlStatement& st, CDownloadFilesDbInfo::FileInfo& row)
    {
        st.read(0, row.id);
        st.read(1, row.path);
        st.read(2, row.size);
        st.read(3, row.modified);
        st.read(4, row.md5Digest);
        st.read(5, row.parentGroupId);
        st.read(6, row.tmpFileName);
        st.read(7, row.url);
        st.read(8, row.expires);
    }
};

namespace
{
// Must equal both the number of values in each tuple of insertMultiple and the number of columns
// in the table.
const std::size_t FILES_COLUMNS = 9;
}

CDownloadFilesDbInfo::CDownloadFilesDbInfo(Poco::Data::Session& session)
    : m_db(db_query_helper::connectionHandle(session))
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // An existing table is left as it is, so a column added to this text does not reach a
        // database created earlier.
        CSqlStatement(m_db, "CREATE TABLE IF NOT EXISTS DownloadFilesDictionary (FileUid VARCHAR(40) PRIMARY KEY, "
                            "FilePath VARCHAR, FileSize UINTEGER64, ModificationDate UINTEGER64, MD5digest VARCHAR, "
                            "ParentGroupId INTEGER, TmpFileName VARCHAR, DirectUrl VARCHAR, UrlExpires INTEGER)")
            .execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to create DownloadFilesDictionary table. " << e.what());
    }
}

// Builds the rows in memory first and touches the table only with the final call, so an exception
// while sealing any URL leaves the table unchanged.
void CDownloadFilesDbInfo::insertMultiple(std::vector<FileInfo>& files)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CStoreSecretSealer& sealer = CStoreSecretSealer::instance();
        CSqlQuery rows;
        for (std::size_t i = 0; i < files.size(); ++i)
        {
            const FileInfo& f = files[i];
            // The comma goes before each tuple except the first: three files give two commas and
            // none at the end.
            if (i)
                rows.append(",");
            CSqlStatementCompiler tuple(rows, CSqlStatementCompiler::INSERT_VALUES);
            // The values must follow the table's column order. The group id is widened as a signed
            // number first, so -1 becomes 18446744073709551615, the same 64 bits as a signed -1.
            tuple << f.id << f.path << static_cast<unsigned long long>(f.size)
                  << static_cast<unsigned long long>(f.modified) << f.md5Digest
                  << static_cast<unsigned long long>(static_cast<std::int64_t>(f.parentGroupId)) << f.tmpFileName
                  << sealer.seal(f.url) << static_cast<unsigned long long>(f.expires)
                  << CSqlStatementCompiler::END_OF_TUPLE;
        }
        db_query_helper::insertRows(m_db, "DownloadFilesDictionary", FILES_COLUMNS, rows);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into DownloadFilesDictionary table. " << e.what());
    }
}

void CDownloadFilesDbInfo::insert(CDownloadManager::FileDownloadDetails& file, int groupId, std::string& tmpFileName)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        FileInfo row;
        // Copies just the inherited details; the fields the store adds are set below. Sealing goes
        // into this copy, so the caller's record keeps its plain URL.
        static_cast<CDownloadManager::FileDownloadDetails&>(row) = file;
        row.url = CStoreSecretSealer::instance().seal(file.url);
        row.parentGroupId = groupId;
        row.tmpFileName = tmpFileName;
        // A FileUid that is already stored violates the primary key, so the old row stays and the
        // new one is not written.
        CSqlStatement st(m_db,
                         "INSERT INTO DownloadFilesDictionary VALUES(:fi, :fp, :fs, :md, :md5, :pgi, :tf, :du, :ue)");
        CRowTypeHandler<FileInfo>::bind(st, 1, row);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into DownloadFilesDictionary table. " << e.what());
    }
}

bool CDownloadFilesDbInfo::extractAll(std::vector<FileInfo>& files)
{
    bool complete = true;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    files.clear();
    try
    {
        // The handler reads by position, so this relies on the table's columns standing in the
        // order of the CREATE TABLE text.
        CSqlStatement st(m_db, "SELECT * FROM DownloadFilesDictionary");
        while (st.step())
        {
            FileInfo row;
            CRowTypeHandler<FileInfo>::extract(st, row);
            files.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from DownloadFilesDictionary table. " << e.what());
        complete = false;
    }
    // Placed after the catch so that the rows read before a failure are opened too; otherwise a
    // partial result would carry sealed URLs.
    for (FileInfo& row : files)
        row.url = store_texts::openStoredSecret(row.url, "DownloadFilesDictionary");
    return complete;
}

void CDownloadFilesDbInfo::remove(std::string& fileId)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CSqlStatement st(m_db, "DELETE FROM DownloadFilesDictionary WHERE FileUid=:fu");
        st.bind(1, fileId);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from DownloadFilesDictionary table. " << e.what());
    }
}

void CDownloadFilesDbInfo::remove(std::set<std::string>& fileIds)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (fileIds.empty())
        return;
    try
    {
        db_query_helper::deleteWhereIn(m_db, "DownloadFilesDictionary", "FileUid", fileIds);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from DownloadFilesDictionary table. " << e.what());
    }
}

void CDownloadFilesDbInfo::setFileUrl(const std::string& fileId, const std::string& url, unsigned long long expires)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        const std::string sealed = CStoreSecretSealer::instance().seal(url);
        // SQLite numbers named parameters by first appearance, so the file id is parameter 3
        // although it is the key. URL and expiry change in one statement and cannot get out of
        // step. An unknown id matches no row and raises no error.
        CSqlStatement st(m_db, "UPDATE DownloadFilesDictionary SET DirectUrl=:du, UrlExpires=:ue WHERE FileUid=:fi");
        st.bind(1, sealed);
        st.bindUnsigned(2, expires);
        st.bind(3, fileId);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to update DownloadFilesDictionary table. " << e.what());
    }
}

} // namespace bm_transfers
