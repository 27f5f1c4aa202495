#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Json
{
class Value;
}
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

// A REST call of the service over Poco's own HTTP client sessions, the second transport beside the
// libcurl sessions. HTTPS needs a live CPocoSslInitializer; the server's certificate and host name
// are verified. Used by one thread from construction to destruction.
class CRestApiCallBasePoco
{
public:
    enum HttpVerb
    {
        POST = 0,
        GET = 1
    };

    // Takes the REST base URL from the global configuration; without one there is no session and
    // every call answers 4.
    CRestApiCallBasePoco();
    virtual ~CRestApiCallBasePoco();
    CRestApiCallBasePoco(const CRestApiCallBasePoco&) = delete;
    CRestApiCallBasePoco& operator=(const CRestApiCallBasePoco&) = delete;

    // Sends one JSON request to the base path + path (a null body sends none). 0, 4 without a
    // session, 2 when the request cannot be sent (a refused certificate among them).
    virtual dt_error sendRequest(const std::string& path, Json::Value& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers, HttpVerb verb);
    // Reads the JSON reply: 0; 12 for HTTP 400 to 499 or a reply longer than kMaxServiceReplyBytes; 2
    // for 500 and above, a body that is no JSON, a head that cannot be used (a status outside 100-599,
    // untrustworthy framing) or any failure; 14 when the body cannot be read; 4 without a session.
    // Never throws.
    virtual dt_error receiveResponse(Json::Value& reply);

    static std::string httpVerbToPoco(HttpVerb verb);
    static void getUserAgentString(std::string& userAgent);
    // A new session for the URL's scheme, null for any other (the caller owns it).
    static Poco::Net::HTTPClientSession* createSession(const Poco::URI& uri);

private:
    std::unique_ptr<Poco::Net::HTTPClientSession> m_session;
    std::string m_basePath;
};

} // namespace bm_transfers
