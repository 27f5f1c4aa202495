#pragma once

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

// DownloadChannelsDictionary: one row per part of a download file. m_mutex serialises every
// operation of this table, the failure line included.
class CDownloadChannelsDbInfo
{
public:
    struct ChannelInfo
    {
        std::string fileUid;
        std::uint64_t offset = 0;
        std::uint64_t bytesToTransfer = 0;
        std::uint32_t state = 0;
        // MD5 checksum text of the part.
        std::string md5;
    };

    explicit CDownloadChannelsDbInfo(Poco::Data::Session& session);

    void insert(ChannelInfo& info);
    // Empties `channels`, then appends one record per stored row.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<ChannelInfo>& channels);
    void remove(std::string& fileUid);
    // Nothing runs for an empty set.
    void remove(std::set<std::string>& fileUids);
    void modifyState(std::string& fileUid, unsigned long long offset, unsigned int state);

private:
    Poco::FastMutex m_mutex;
    sqlite3* m_db;
};

} // namespace bm_transfers
