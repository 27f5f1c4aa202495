/*
 * Ends each loan in a fixed order: the destructor closes the connection first, then releaseHandle
 * either frees the handle for the next borrower or erases it if markInvalid flagged it during the
 * loan.
 */
#include "bm-transfers/Http/CCurlCachedHandle.h"

#include "bm-transfers/Http/CCurlHandle.h"
#include "bm-transfers/Http/CCurlHandlesCache.h"

#include <curl/curl.h>

namespace bm_transfers
{

CCurlCachedHandle::CCurlCachedHandle(CCurlHandle& handle, CCurlHandlesCache& cache) : m_handle(&handle), m_cache(&cache)
{}

CCurlCachedHandle::CCurlCachedHandle(CCurlCachedHandle&& other) noexcept
    : m_handle(other.m_handle), m_cache(other.m_cache), m_forwardedByProxy(other.m_forwardedByProxy)
{
    // With both pointers null the moved-from object's destructor does nothing, so one loan is
    // given back exactly once.
    other.m_handle = nullptr;
    other.m_cache = nullptr;
}

CCurlCachedHandle::~CCurlCachedHandle()
{
    // The borrower's thread closes the connection; the cache's lock is not held for it.
    if (m_handle)
        m_handle->closeConnection();
    if (m_handle && m_cache)
        m_cache->releaseHandle(*m_handle);
}

int CCurlCachedHandle::connect()
{
    return m_handle ? m_handle->connect() : CURLE_FAILED_INIT;
}

CURL* CCurlCachedHandle::get() const
{
    return m_handle ? m_handle->get() : nullptr;
}

void CCurlCachedHandle::markInvalid()
{
    if (m_handle && m_cache)
        m_cache->invalidateHandle(*m_handle);
}

} // namespace bm_transfers
