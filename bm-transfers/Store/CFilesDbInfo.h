#pragma once

#include "bm-transfers/Managers/CUploadManager.h"

#include <Poco/Mutex.h>

#include <cstdint>
#include <set>
#include <string>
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

// FilesDictionary: one row per file queued to an upload group. m_mutex serialises every operation of
// this table, the failure line included; it is taken after any group or file lock.
class CFilesDbInfo
{
public:
    // One stored file: its description as queued (uid, file URL, size, last-modified time) and what
    // the store adds.
    struct FileInfo : public CUploadManager::FileDesc
    {
        std::int32_t parentGroupId = 0;
        // Multi-part upload id given by the service; empty until known.
        std::string uploadId;
        bool completed = false;
    };

    explicit CFilesDbInfo(Poco::Data::Session& session);

    // One statement for all files of the list: all are stored or none.
    void insertMultiple(std::vector<CUploadManager::FileDesc>& files, int groupId);
    void insert(CUploadManager::FileDesc& file, int groupId);
    // Empties `files`, then appends one record per stored row.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<FileInfo>& files);
    void remove(std::string& fileUid);
    // Nothing runs for an empty set.
    void remove(std::set<std::string>& fileUids);
    void setUploadId(std::string& fileUid, std::string& uploadId);
    void setCompleted(const std::string& fileUid, bool completed);
    void setLastModified(const std::string& fileUid, long lastModified);
    // 0 for a uid without a row; `lastModified` keeps its value when the statement fails.
    void getLastModified(const std::string& fileUid, long& lastModified);
    bool isFileWithIdInDb(std::string& fileUid);

private:
    Poco::FastMutex m_mutex;
    sqlite3* m_db;
};

} // namespace bm_transfers
