#include "bm-transfers/Http/CHttpResponseFetcher.h"

#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CHttpResponseBodyFetcherFactory.h"
#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"

namespace bm_transfers
{

CHttpResponseFetcher::CHttpResponseFetcher(CCurlSession& session) : m_session(session) {}

CHttpResponseFetcher::~CHttpResponseFetcher() = default;

dt_error CHttpResponseFetcher::getHttpResponse(Poco::Net::HTTPResponse*& response, IHttpResponseBodyFetcher*& body)
{
    m_body.reset();
    const dt_error rc = m_session.receiveResponse(m_response, m_surplus);
    if (rc != DT_SUCCESS)
        return rc;
    m_body.reset(CHttpResponseBodyFetcherFactory::create(m_response, m_surplus, m_session));
    if (!m_body)
        return DT_ERR_FAILED;
    response = &m_response;
    body = m_body.get();
    return DT_SUCCESS;
}

} // namespace bm_transfers
