#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Engine/TransferDefs.h"
#include "bm-transfers/Http/CCurlSession.h"

#include <string>
#include <utility>
#include <vector>

namespace Json
{
class Value;
}

namespace bm_transfers
{

// One call of the service's REST API: sends one JSON request below the REST base URL over its own
// session and reads one JSON reply on the same connection. Used once: construct, sendRequest,
// receiveResponse, destroy. Logs name the path without its query, header names, lengths and statuses;
// never a token, a body, a header value or a query string.
class CRestApiCallBase
{
public:
    enum HttpVerb
    {
        POST = 0,
        GET = 1
    };

    // The REST base URL of the global configuration, session time-outs 30000/30000/30000 ms.
    CRestApiCallBase();
    explicit CRestApiCallBase(const transfer_defs::TransferTimeouts& timeouts);
    // Another base URL (the helpdesk); the session's own time-outs.
    explicit CRestApiCallBase(const std::string& baseUrl);
    virtual ~CRestApiCallBase();
    CRestApiCallBase(const CRestApiCallBase&) = delete;
    CRestApiCallBase& operator=(const CRestApiCallBase&) = delete;

    // Connects and sends the request; the connection stays open for receiveResponse. A null body sends
    // no body. 4 without a base URL, 1 for a URL that cannot be parsed. Throws
    // CCurlHandleCreateFailedException when libcurl cannot make a handle; the caller catches it.
    virtual dt_error sendRequest(const std::string& path, Json::Value& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers, HttpVerb verb);
    // Reads the reply: 0 for a JSON reply with status below 400, 12 for 400 to 499, 2 for 500 and above
    // or a reply that is not JSON (nested deeper than the parser allows among them). 12 also for a head
    // or framing the library cannot use and for a body longer than kMaxServiceReplyBytes. With
    // parseErrorBody an error reply's JSON is in reply as well. Nothing the peer sends makes it throw.
    virtual dt_error receiveResponse(Json::Value& reply, bool parseErrorBody);

    // The HTTP status of the reply read last; 0 before one was read.
    int getHttpStatus() const { return m_httpStatus; }

    static std::string httpVerbToPoco(HttpVerb verb);
    static void getUserAgentString(std::string& userAgent);
    // Percent-encodes an id or token for a path or query: the unreserved characters of RFC 3986 stay.
    static std::string encodeComponent(const std::string& text);

protected:
    std::string m_baseUrl;
    CCurlSession m_session;
    int m_httpStatus = 0;
};

} // namespace bm_transfers
