#pragma once

#include "bm-transfers/Http/CHttpResponseBodyFetcherBase.h"

namespace bm_transfers
{

// A body delimited by its Content-Length, or, without one (-1), by the peer closing the connection.
class CHttpResponseBodyFetcherRawContent : public CHttpResponseBodyFetcherBase
{
public:
    // A reader made with malformedLength set answers every call with 12: the head's length was unusable.
    CHttpResponseBodyFetcherRawContent(CCurlSession& session, std::vector<char>& surplus, std::int64_t contentLength,
                                       bool malformedLength = false);

    dt_error getResponseData(char* buffer, unsigned length, unsigned& received) override;

protected:
    dt_error getNextDataPortionSize(std::uint64_t& size) override;

private:
    std::int64_t m_contentLength;
    std::uint64_t m_delivered;
    bool m_malformedLength;
};

} // namespace bm_transfers
