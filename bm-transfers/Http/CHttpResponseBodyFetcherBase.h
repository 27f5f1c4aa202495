#pragma once

#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"

#include <cstdint>
#include <vector>

namespace bm_transfers
{

class CCurlSession;

// What both body readers share: the bytes that arrived with the head are handed out first, then the
// session is read.
class CHttpResponseBodyFetcherBase : public IHttpResponseBodyFetcher
{
public:
    CHttpResponseBodyFetcherBase(CCurlSession& session, std::vector<char>& surplus, DataType type);

    dt_error getNextDataPortionSpec(std::uint64_t& size, DataType& type) override;
    // Where the surplus bytes this reader has not handed out begin: what follows its body there belongs
    // to the next response on the connection.
    std::uint32_t surplusPosition() const { return m_surplusPos; }

protected:
    virtual dt_error getNextDataPortionSize(std::uint64_t& size) = 0;
    // Surplus first (a read from it may deliver fewer bytes than asked and never touches the socket);
    // otherwise reads until length bytes arrived. A failure after some bytes arrived delivers those
    // bytes; the next read reports it.
    virtual dt_error readBytes(char* buffer, unsigned length, unsigned& received);

    CCurlSession& m_session;
    std::vector<char>& m_surplus;
    DataType m_type;
    std::uint32_t m_surplusSize;
    std::uint32_t m_surplusPos;
};

} // namespace bm_transfers
