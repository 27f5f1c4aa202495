#pragma once

#include "bm-transfers/Managers/CDownloadManager.h"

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

// DownloadFilesDictionary: one row per file to download. The direct URL is sealed at rest. m_mutex
// serialises every operation of this table, the failure line included.
class CDownloadFilesDbInfo
{
public:
    // One stored file: its details (id, path, size, modified, MD5 digest, direct URL, URL expiry) and
    // what the store adds.
    struct FileInfo : public CDownloadManager::FileDownloadDetails
    {
        std::int32_t parentGroupId = 0;
        // Path of the temporary file the file is downloaded into.
        std::string tmpFileName;
    };

    explicit CDownloadFilesDbInfo(Poco::Data::Session& session);

    // One statement for all files of the list: all are stored or none.
    void insertMultiple(std::vector<FileInfo>& files);
    void insert(CDownloadManager::FileDownloadDetails& file, int groupId, std::string& tmpFileName);
    // Empties `files`, then appends one record per stored row.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<FileInfo>& files);
    void remove(std::string& fileId);
    // Nothing runs for an empty set.
    void remove(std::set<std::string>& fileIds);
    // Replaces the direct URL and its expiry of one file.
    void setFileUrl(const std::string& fileId, const std::string& url, unsigned long long expires);

private:
    Poco::FastMutex m_mutex;
    sqlite3* m_db;
};

} // namespace bm_transfers
