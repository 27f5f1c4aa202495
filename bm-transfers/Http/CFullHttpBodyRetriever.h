#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace bm_transfers
{

class IHttpResponseBodyFetcher;

// Drains a body reader into memory: chunk by chunk, a Content-Length body whole, a body of unknown
// length until the peer closes. Memory grows with the bytes that actually arrive, never ahead of them
// by more than a megabyte, whatever length the head claims.
class CFullHttpBodyRetriever
{
public:
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    // CInvalidParamException for a null reader. A body longer than maxBytes is refused (see
    // kMaxServiceReplyBytes for the service's replies).
    explicit CFullHttpBodyRetriever(IHttpResponseBodyFetcher* pFetcher, std::uint64_t maxBytes = kNoLimit);

    // 12 for a body longer than the limit (refused as soon as its length is known, before it is read,
    // and never held beyond the limit); the reader's codes otherwise.
    dt_error getFullBodyData(std::vector<char>& body);

private:
    dt_error refuseTooLong() const;

    IHttpResponseBodyFetcher* m_fetcher;
    std::uint64_t m_maxBytes;
};

// The same into a string, which is replaced only when the whole body was read.
class CFullHttpBodyRetrieverString
{
public:
    explicit CFullHttpBodyRetrieverString(IHttpResponseBodyFetcher* pFetcher,
                                          std::uint64_t maxBytes = CFullHttpBodyRetriever::kNoLimit);

    dt_error getFullBodyData(std::string& body);

private:
    CFullHttpBodyRetriever m_retriever;
};

} // namespace bm_transfers
