/*
 * Drives one response at a time over the session: drop what the previous body used from the
 * surplus, receive a head, check its framing, then build the reader. The surplus vector is shared
 * with that reader, which is why the order matters.
 */
#include "bm-transfers/Http/CHttpResponseFetcher.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CHttpResponseBodyFetcherBase.h"
#include "bm-transfers/Http/CHttpResponseBodyFetcherFactory.h"
#include "bm-transfers/Http/HttpResponseHead.h"

#include <algorithm>

namespace bm_transfers
{

namespace
{

bool isSkippedInterim(int status)
{
    // 101 is left out because it is the final answer to an upgrade request, with no further head
    // to wait for.
    return status >= 100 && status < 200 && status != 101;
}

} // namespace

CHttpResponseFetcher::CHttpResponseFetcher(CCurlSession& session) : m_session(session) {}

// Defined here, where the body reader's type is complete, as unique_ptr needs that to delete it.
CHttpResponseFetcher::~CHttpResponseFetcher() = default;

dt_error CHttpResponseFetcher::getHttpResponse(Poco::Net::HTTPResponse*& response, IHttpResponseBodyFetcher*& body,
                                               bool returnInterim)
{
    // What the last body reader handed out is gone; the rest is the start of the next head.
    if (m_body)
    {
        const std::size_t used = std::min<std::size_t>(m_body->surplusPosition(), m_surplus.size());
        // With 50 surplus bytes and position 30, the last 20 stay as the start of the next head.
        m_surplus.erase(m_surplus.begin(), m_surplus.begin() + static_cast<std::ptrdiff_t>(used));
        m_body.reset();
    }
    for (;;)
    {
        const dt_error rc = m_session.receiveResponse(m_response, m_surplus, true);
        if (rc != DT_SUCCESS)
            return rc;
        const int status = static_cast<int>(m_response.getStatus());
        if (returnInterim || !isSkippedInterim(status))
            break;
        BM_LOG_TRACE("Skipping interim response: " << status);
    }
    http_head::BodyFraming framing = http_head::BodyFraming::UntilClose;
    std::uint64_t length = 0;
    // On refusal the output pointers are left untouched and no body reader exists.
    if (!http_head::getBodyFraming(m_response, framing, length))
        return DT_ERR_HTTP_REFUSED;
    m_body.reset(CHttpResponseBodyFetcherFactory::create(m_response, m_surplus, m_session));
    if (!m_body)
        return DT_ERR_FAILED;
    response = &m_response;
    body = m_body.get();
    return DT_SUCCESS;
}

} // namespace bm_transfers
