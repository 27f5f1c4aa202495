#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <Poco/Net/HTTPResponse.h>

#include <memory>
#include <vector>

namespace bm_transfers
{

class CCurlSession;
class CHttpResponseBodyFetcherBase;
class IHttpResponseBodyFetcher;

// Reads response heads through a session and makes the reader of each one's body. The head, the surplus
// bytes and the body reader live as long as this object (a body reader until the next head is read).
// Bytes that arrived behind a head and its body are kept for the next head read through this object, so
// an interim head and the final one may come in one read.
class CHttpResponseFetcher
{
public:
    explicit CHttpResponseFetcher(CCurlSession& session);
    virtual ~CHttpResponseFetcher();
    CHttpResponseFetcher(const CHttpResponseFetcher&) = delete;
    CHttpResponseFetcher& operator=(const CHttpResponseFetcher&) = delete;

    // Reads the next head. Without returnInterim, interim 1xx heads other than 101 are skipped and the
    // head that follows them is answered. With returnInterim the next head is answered whatever its
    // class; an interim head then has an empty body reader, and a later call reads the head that follows
    // it (an upload waiting for "100 Continue" sends its body in between). A later call must come only
    // after the earlier body was read whole.
    // On 0 both point into this object: its response head and its body reader. 12 for a head or a body
    // framing this library cannot use (a malformed head, a status outside 100-599, conflicting or
    // malformed Content-Length values, a transfer coding other than chunked); the session's codes
    // otherwise.
    virtual dt_error getHttpResponse(Poco::Net::HTTPResponse*& response, IHttpResponseBodyFetcher*& body,
                                     bool returnInterim = false);

private:
    CCurlSession& m_session;
    Poco::Net::HTTPResponse m_response;
    std::vector<char> m_surplus;
    std::unique_ptr<CHttpResponseBodyFetcherBase> m_body;
};

} // namespace bm_transfers
