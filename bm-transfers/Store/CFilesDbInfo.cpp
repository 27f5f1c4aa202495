/*
 * Keeps the files of upload groups as rows of one SQLite table, so that their upload id,
 * completion flag and last-modified time can be updated one by one and read back later. New files
 * enter singly or as one batch, with no upload id and not completed; the setters then change one
 * column of the row with the given uid. Fields and columns are matched by position in the row
 * handler and in the batch tuples. Each operation holds the same non-recursive mutex, so these
 * methods must not call one another. Exceptions from the statements end in the log, and the
 * setters and removers give their callers no sign of them.
 */
#include "bm-transfers/Store/CFilesDbInfo.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Store/CSqlQuery.h"
#include "bm-transfers/Store/CSqlStatement.h"
#include "bm-transfers/Store/CSqlStatementCompiler.h"
#include "bm-transfers/Store/DbQueryHelper.h"

namespace bm_transfers
{

// Columns: FileUid, FileLocalUri, ParentGroupId, UploadId, Completed, FileSize, LastModified.
template <> struct CRowTypeHandler<CFilesDbInfo::FileInfo>
{
    // Fills seven consecutive parameters starting at pos, in the column order of the CREATE TABLE
    // text; with pos 1, the last-modified time is parameter 7.
    static void bind(CSqlStatement& st, int pos, const CFilesDbInfo::FileInfo& row)
    {
        st.bind(pos, row.uid);
        st.bind(pos + 1, row.fileURL);
        st.bind(pos + 2, static_cast<std::int64_t>(row.parentGroupId));
        st.bind(pos + 3, row.uploadId);
        st.bindBool(pos + 4, row.completed);
        st.bindUnsigned(pos + 5, row.fileSize);
        st.bindUnsigned(pos + 6, row.lastModified);
    }

    // Column numbers are one lower than the parameter numbers used for inserting, because result
    // columns count from 0. Every select that uses this handler must return all seven columns in
    // table order.
    static void extract(const CSqlStatement& st, CFilesDbInfo::FileInfo& row)
    {
        st.read(0, row.uid);
        st.read(1, row.fileURL);
        st.read(2, row.parentGroupId);
        st.read(3, row.uploadId);
        st.read(4, row.completed);
        st.read(5, row.fileSize);
        st.read(6, row.lastModified);
    }
};

namespace
{
// Has to stay equal to the number of values streamed into each tuple in insertMultiple.
const std::size_t FILES_COLUMNS = 7;
}

CFilesDbInfo::CFilesDbInfo(Poco::Data::Session& session) : m_db(db_query_helper::connectionHandle(session))
{
    // The lock is taken outside the try block, so it is still held while the catch block writes
    // its log line.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CSqlStatement(m_db, "CREATE TABLE IF NOT EXISTS FilesDictionary (FileUid VARCHAR(40) PRIMARY KEY, "
                            "FileLocalUri VARCHAR, ParentGroupId INTEGER, UploadId VARCHAR, Completed BOOLEAN, "
                            "FileSize INTEGER, LastModified INTEGER)")
            .execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to create FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::insertMultiple(std::vector<CUploadManager::FileDesc>& files, int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // Collects the tuples of all files before the table is touched, so an exception in the
        // loop stores nothing.
        CSqlQuery rows;
        for (std::size_t i = 0; i < files.size(); ++i)
        {
            if (i)
                rows.append(",");
            CSqlStatementCompiler tuple(rows, CSqlStatementCompiler::INSERT_VALUES);
            // The order is that of the columns: the default string is the upload id and 0ULL is
            // the completed flag. These are the same starting values that insert takes from the
            // defaults of FileInfo. The group id passes through a signed 64-bit type, so a
            // negative id keeps its bits.
            tuple << files[i].uid << files[i].fileURL
                  << static_cast<unsigned long long>(static_cast<std::int64_t>(groupId)) << std::string() << 0ULL
                  << static_cast<unsigned long long>(files[i].fileSize)
                  << static_cast<unsigned long long>(files[i].lastModified) << CSqlStatementCompiler::END_OF_TUPLE;
        }
        db_query_helper::insertRows(m_db, "FilesDictionary", FILES_COLUMNS, rows);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::insert(CUploadManager::FileDesc& file, int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        FileInfo row;
        // Assigns only the queued description; upload id and completed keep their defaults, which
        // is the state of a file whose upload has not begun.
        static_cast<CUploadManager::FileDesc&>(row) = file;
        row.parentGroupId = groupId;
        // Adding a uid that already has a row violates the primary key; the stored row, with its
        // upload id and progress, is left as it was.
        CSqlStatement st(m_db, "INSERT INTO FilesDictionary VALUES(:fi, :flu, :pgi, :ui, :co, :fs, :lm)");
        CRowTypeHandler<FileInfo>::bind(st, 1, row);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to insert into FilesDictionary table. " << e.what());
    }
}

bool CFilesDbInfo::extractAll(std::vector<FileInfo>& files)
{
    bool complete = true;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    files.clear();
    try
    {
        // Rows are appended one at a time, so when a step fails the earlier ones stay in the list
        // and the false answer marks it as partial.
        CSqlStatement st(m_db, "SELECT * FROM FilesDictionary");
        while (st.step())
        {
            FileInfo row;
            CRowTypeHandler<FileInfo>::extract(st, row);
            files.push_back(std::move(row));
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from FilesDictionary table. " << e.what());
        complete = false;
    }
    return complete;
}

void CFilesDbInfo::remove(std::string& fileUid)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // A uid without a row deletes nothing and counts as success.
        CSqlStatement st(m_db, "DELETE FROM FilesDictionary WHERE FileUid=:fu");
        st.bind(1, fileUid);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::remove(std::set<std::string>& fileUids)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (fileUids.empty())
        return;
    try
    {
        db_query_helper::deleteWhereIn(m_db, "FilesDictionary", "FileUid", fileUids);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to delete from FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::setUploadId(std::string& fileUid, std::string& uploadId)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // The parameters are numbered as they appear in the text, so the new value is 1 and the
        // uid is 2. The other two setters follow the same pattern. A uid that is not stored
        // changes nothing and is not reported.
        CSqlStatement st(m_db, "UPDATE FilesDictionary SET UploadId=:ui WHERE FileUid=:fu");
        st.bind(1, uploadId);
        st.bind(2, fileUid);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to update FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::setCompleted(const std::string& fileUid, bool completed)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CSqlStatement st(m_db, "UPDATE FilesDictionary SET Completed=:co WHERE FileUid=:fu");
        st.bindBool(1, completed);
        st.bind(2, fileUid);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to update FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::setLastModified(const std::string& fileUid, long lastModified)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CSqlStatement st(m_db, "UPDATE FilesDictionary SET LastModified=:lm WHERE FileUid=:fu");
        st.bind(1, static_cast<std::int64_t>(lastModified));
        st.bind(2, fileUid);
        st.execute();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to update FilesDictionary table. " << e.what());
    }
}

void CFilesDbInfo::getLastModified(const std::string& fileUid, long& lastModified)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        // The result goes through a local so that the caller's variable is written only after the
        // whole query has succeeded. Without a row the local stays 0, and that 0 is handed out.
        std::int64_t value = 0;
        {
            CSqlStatement st(m_db, "SELECT LastModified FROM FilesDictionary WHERE FileUid=:fu");
            st.bind(1, fileUid);
            if (st.step())
                st.read(0, value);
            st.execute();
        }
        lastModified = static_cast<long>(value);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select from FilesDictionary table. " << e.what());
    }
}

// True means a row was found. False covers both a missing row and a failed query, so it does not
// prove that the uid is absent; the log tells the two apart.
bool CFilesDbInfo::isFileWithIdInDb(std::string& fileUid)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        CSqlStatement st(m_db, "SELECT 1 FROM FilesDictionary WHERE FileUid=:fu");
        st.bind(1, fileUid);
        // The selected constant is never read; whether the first step yields a row is the whole
        // answer.
        return st.step();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when trying to select FilesDictionary table. " << e.what());
    }
    return false;
}

} // namespace bm_transfers
