/*
 * Serves body bytes from two sources in a fixed order: the surplus vector from m_surplusPos up to
 * the size taken at construction, then the session. The vector must therefore not change while a
 * reader uses it. Derived readers cap the length they pass to readBytes by their own framing,
 * which keeps the position from running into the next response.
 */
#include "bm-transfers/Http/CHttpResponseBodyFetcherBase.h"

#include "bm-transfers/Http/CCurlSession.h"

#include <algorithm>
#include <cstring>

namespace bm_transfers
{

CHttpResponseBodyFetcherBase::CHttpResponseBodyFetcherBase(CCurlSession& session, std::vector<char>& surplus,
                                                           DataType type)
    : m_session(session), m_surplus(surplus), m_type(type), m_surplusSize(static_cast<std::uint32_t>(surplus.size())),
      m_surplusPos(0)
{}

dt_error CHttpResponseBodyFetcherBase::getNextDataPortionSpec(std::uint64_t& size, DataType& type)
{
    const dt_error rc = getNextDataPortionSize(size);
    if (rc == DT_SUCCESS)
        type = m_type;
    return rc;
}

dt_error CHttpResponseBodyFetcherBase::readBytes(char* buffer, unsigned length, unsigned& received)
{
    if (m_surplusPos < m_surplusSize)
    {
        // With 10 surplus bytes, position 7 and length 8, n is 3. The call returns those 3, so
        // callers must go by received.
        const unsigned n = std::min(length, m_surplusSize - m_surplusPos);
        std::memcpy(buffer, m_surplus.data() + m_surplusPos, n);
        m_surplusPos += n;
        received = n;
        return DT_SUCCESS;
    }
    unsigned total = 0;
    while (total < length)
    {
        std::size_t got = 0;
        const dt_error rc = m_session.receiveBytes(buffer + total, length - total, got);
        if (rc != DT_SUCCESS)
        {
            if (total > 0)
                break;
            return rc;
        }
        total += static_cast<unsigned>(got);
    }
    received = total;
    return DT_SUCCESS;
}

} // namespace bm_transfers
