#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <Poco/Net/HTTPResponse.h>

#include <memory>
#include <vector>

namespace bm_transfers
{

class CCurlSession;
class IHttpResponseBodyFetcher;

// Reads one response head through a session and makes the reader of its body. The head, the surplus
// bytes and the body reader live as long as this object.
class CHttpResponseFetcher
{
public:
    explicit CHttpResponseFetcher(CCurlSession& session);
    virtual ~CHttpResponseFetcher();
    CHttpResponseFetcher(const CHttpResponseFetcher&) = delete;
    CHttpResponseFetcher& operator=(const CHttpResponseFetcher&) = delete;

    // On 0 both point into this object: its response head and its body reader.
    virtual dt_error getHttpResponse(Poco::Net::HTTPResponse*& response, IHttpResponseBodyFetcher*& body);

private:
    CCurlSession& m_session;
    Poco::Net::HTTPResponse m_response;
    std::vector<char> m_surplus;
    std::unique_ptr<IHttpResponseBodyFetcher> m_body;
};

} // namespace bm_transfers
