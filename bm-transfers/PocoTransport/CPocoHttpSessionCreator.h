#pragma once

#include <string>

namespace Poco
{
class URI;
namespace Net
{
class HTTPClientSession;
}
} // namespace Poco

namespace bm_transfers
{

// Makes the Poco client session for a URL: HTTPS for "https", plain HTTP for "http".
class CPocoHttpSessionCreator
{
public:
    // A new session the caller owns, host and port not set; null for any other scheme, a URL that
    // does not parse or when memory is short.
    static Poco::Net::HTTPClientSession* createSession(std::string& url);
    // The same for a parsed URL.
    static Poco::Net::HTTPClientSession* createSession(const Poco::URI& uri);
};

} // namespace bm_transfers
