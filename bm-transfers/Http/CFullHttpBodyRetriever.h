#pragma once

#include "bm-transfers/Engine/DtError.h"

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
    // CInvalidParamException for a null reader.
    explicit CFullHttpBodyRetriever(IHttpResponseBodyFetcher* pFetcher);

    dt_error getFullBodyData(std::vector<char>& body);

private:
    IHttpResponseBodyFetcher* m_fetcher;
};

// The same into a string, which is replaced only when the whole body was read.
class CFullHttpBodyRetrieverString
{
public:
    explicit CFullHttpBodyRetrieverString(IHttpResponseBodyFetcher* pFetcher);

    dt_error getFullBodyData(std::string& body);

private:
    CFullHttpBodyRetriever m_retriever;
};

} // namespace bm_transfers
