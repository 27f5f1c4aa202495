/*
 * Hands out body bytes unchanged and decides where they end. With a known length, m_delivered is
 * counted against it and reads stop there; without one, a closed connection ends the body. In both
 * cases the caller sees the end as success with 0 bytes received.
 */
#include "bm-transfers/Http/CHttpResponseBodyFetcherRawContent.h"

#include "bm-transfers/Foundation/BmLog.h"

namespace bm_transfers
{

CHttpResponseBodyFetcherRawContent::CHttpResponseBodyFetcherRawContent(CCurlSession& session,
                                                                       std::vector<char>& surplus,
                                                                       std::int64_t contentLength, bool malformedLength)
    : CHttpResponseBodyFetcherBase(session, surplus, DataTypeRawContent), m_contentLength(contentLength),
      m_delivered(0), m_malformedLength(malformedLength || contentLength < -1)
{}

dt_error CHttpResponseBodyFetcherRawContent::getNextDataPortionSize(std::uint64_t& size)
{
    if (m_malformedLength)
    {
        BM_LOG_ERROR("Response has an unusable Content-Length");
        return DT_ERR_HTTP_REFUSED;
    }
    size = m_contentLength < 0 ? kUnknownSize : static_cast<std::uint64_t>(m_contentLength);
    return DT_SUCCESS;
}

dt_error CHttpResponseBodyFetcherRawContent::getResponseData(char* buffer, unsigned length, unsigned& received)
{
    if (m_malformedLength)
    {
        BM_LOG_ERROR("Response has an unusable Content-Length");
        return DT_ERR_HTTP_REFUSED;
    }
    if (m_contentLength >= 0)
    {
        // Cannot wrap below zero, because each read is capped by what remains. With length 100, 90
        // delivered and a 64-byte buffer, 10 bytes are asked for.
        const std::uint64_t remaining = static_cast<std::uint64_t>(m_contentLength) - m_delivered;
        if (remaining < length)
            length = static_cast<unsigned>(remaining);
        if (length == 0)
        {
            received = 0;
            return DT_SUCCESS;
        }
    }
    const dt_error rc = readBytes(buffer, length, received);
    // With a known length, a close before the next byte stays an error, since the body was cut
    // short.
    if (rc == DT_ERR_CONNECTION_CLOSED && m_contentLength < 0)
    {
        // Without a length the close is the end of the body.
        received = 0;
        return DT_SUCCESS;
    }
    if (rc == DT_SUCCESS)
        m_delivered += received;
    return rc;
}

} // namespace bm_transfers
