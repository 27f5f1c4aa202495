#pragma once

#include <Poco/Mutex.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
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

// ChannelsDictionary: the parts of upload files, one row per HTTP header of a part's request (one row
// with empty name and value for a part without headers). The URL and the header values are sealed at
// rest. m_mutex serialises every operation of this table, the failure line included.
class CChannelsDbInfo
{
public:
    // One part.
    struct ChannelInfo
    {
        std::string fileUid;
        std::string url;
        std::uint64_t localOffset = 0;
        std::uint64_t bytesToUpload = 0;
        std::uint32_t state = 0;
        // Name and value of each header, in request order.
        std::vector<std::pair<std::string, std::string>> headers;
    };

    // One row.
    struct ChannelInfoLinear
    {
        std::string fileUid;
        std::string url;
        std::uint64_t localOffset = 0;
        std::uint64_t bytesToUpload = 0;
        std::uint32_t state = 0;
        std::string headerName;
        std::string headerValue;
    };

    explicit CChannelsDbInfo(Poco::Data::Session& session);

    // One row per header; a failing row is logged and the next one is tried.
    void insert(ChannelInfo& info);
    // Appends the stored parts; a part already in `channels` can receive further headers.
    // Answers false when the table could not be read whole (what was read is kept).
    bool extractAll(std::vector<ChannelInfo>& channels);
    void remove(std::string& fileUid);
    // Nothing runs for an empty set.
    void remove(std::set<std::string>& fileUids);
    // Changes the state of every row of the part.
    void modifyState(std::string& fileUid, unsigned long long localOffset, unsigned int state);

private:
    Poco::FastMutex m_mutex;
    sqlite3* m_db;
};

} // namespace bm_transfers
