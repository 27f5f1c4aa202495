/*
 * Reads a response body portion by portion, asking the fetcher for a portion's size before its
 * bytes. The limit is tested twice, against an announced size before reading and against the
 * collected bytes after it. A size of 0 ends the body, while a chunk or a portion of unknown size
 * leads to another round.
 */
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersException.h"
#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"

#include <algorithm>
#include <cstdint>

namespace bm_transfers
{

namespace
{

// A portion of unknown size.
const std::uint64_t kUnknownPortionBytes = 10240;
// Most the body grows ahead of the bytes read.
const std::uint64_t kGrowStepBytes = 1024 * 1024;

} // namespace

CFullHttpBodyRetriever::CFullHttpBodyRetriever(IHttpResponseBodyFetcher* pFetcher, std::uint64_t maxBytes)
    : m_fetcher(pFetcher), m_maxBytes(maxBytes)
{
    if (!m_fetcher)
        throw CInvalidParamException("CFullHttpBodyRetriever", "pFetcher");
}

dt_error CFullHttpBodyRetriever::getFullBodyData(std::vector<char>& body)
{
    body.clear();
    for (;;)
    {
        std::uint64_t size = 0;
        IHttpResponseBodyFetcher::DataType type = IHttpResponseBodyFetcher::DataTypeRawContent;
        const dt_error specRc = m_fetcher->getNextDataPortionSpec(size, type);
        if (specRc != DT_SUCCESS)
            return specRc;
        if (size == 0)
            return DT_SUCCESS;
        const bool unknown = size == IHttpResponseBodyFetcher::kUnknownSize;
        // With m_maxBytes 100 and 40 bytes held, room is 60: an announced 61 is refused unread,
        // while a portion of unknown size asks for min(10240, 61), and a 61st byte makes the check
        // after the loop fail. The + 1 is left out for kNoLimit, where it would wrap to 0.
        const std::uint64_t room = m_maxBytes - std::min<std::uint64_t>(m_maxBytes, body.size());
        if (!unknown && size > room)
            return refuseTooLong();
        // Of a body of unknown length one byte beyond the limit is read, to tell that it is too long.
        const std::uint64_t portion =
            unknown ? std::min(kUnknownPortionBytes, room == kNoLimit ? room : room + 1) : size;

        std::uint64_t portionReceived = 0;
        unsigned last = 0;
        while (portionReceived < portion)
        {
            const std::size_t step = static_cast<std::size_t>(std::min(portion - portionReceived, kGrowStepBytes));
            const std::size_t base = body.size();
            // The vector is grown for the read and then cut back to what arrived, or to `base` on
            // an error, so no unread filler stays in the body.
            body.resize(base + step);
            unsigned received = 0;
            const dt_error rc = m_fetcher->getResponseData(body.data() + base, static_cast<unsigned>(step), received);
            body.resize(base + (rc == DT_SUCCESS ? std::min<std::size_t>(received, step) : 0));
            if (rc != DT_SUCCESS)
                return rc;
            last = received;
            portionReceived += received;
            if (received == 0)
                break;
        }
        if (body.size() > m_maxBytes)
            return refuseTooLong();
        const bool more = unknown || type == IHttpResponseBodyFetcher::DataTypeChunk;
        // A body of known length that ends short was cut off, never complete.
        if (!more && portionReceived < portion)
            return DT_ERR_CONNECTION_CLOSED;
        // A last read of 0 bytes is how a body of unknown length ends.
        if (last == 0 || !more)
            return DT_SUCCESS;
    }
}

dt_error CFullHttpBodyRetriever::refuseTooLong() const
{
    BM_LOG_ERROR("Response body is longer than " << m_maxBytes << " bytes");
    return DT_ERR_HTTP_REFUSED;
}

CFullHttpBodyRetrieverString::CFullHttpBodyRetrieverString(IHttpResponseBodyFetcher* pFetcher, std::uint64_t maxBytes)
    : m_retriever(pFetcher, maxBytes)
{}

dt_error CFullHttpBodyRetrieverString::getFullBodyData(std::string& body)
{
    // A failed read can leave part of a body in its target, so the bytes are collected here first.
    std::vector<char> bytes;
    const dt_error rc = m_retriever.getFullBodyData(bytes);
    if (rc == DT_SUCCESS)
        body.assign(bytes.begin(), bytes.end());
    return rc;
}

} // namespace bm_transfers
