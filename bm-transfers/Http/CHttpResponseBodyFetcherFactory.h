#pragma once

#include <vector>

namespace Poco
{
namespace Net
{
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace bm_transfers
{

class CCurlSession;
class CHttpResponseBodyFetcherBase;

// Picks the body reader a response head calls for.
class CHttpResponseBodyFetcherFactory
{
public:
    // Chunked for chunked transfer coding (whatever Content-Length says); otherwise raw content of the
    // head's Content-Length, empty for a status that has no body (1xx, 204, 304), read until the peer
    // closes without any length. For a framing http_head::getBodyFraming refuses, a reader that answers
    // 12 to every call. The caller owns the reader; it reads through the session and the surplus, which
    // must outlive it.
    static CHttpResponseBodyFetcherBase* create(Poco::Net::HTTPResponse& response, std::vector<char>& surplus,
                                                CCurlSession& session);
};

} // namespace bm_transfers
