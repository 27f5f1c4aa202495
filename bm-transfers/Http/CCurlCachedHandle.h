#pragma once

typedef void CURL;

namespace bm_transfers
{

class CCurlHandle;
class CCurlHandlesCache;

// One loan of an easy handle from the handle cache. The loan ends, its connection is closed and the
// handle goes back to the cache, when this object is destroyed. Moving hands the loan over.
class CCurlCachedHandle
{
public:
    CCurlCachedHandle(CCurlHandle& handle, CCurlHandlesCache& cache);
    CCurlCachedHandle(CCurlCachedHandle&& other) noexcept;
    CCurlCachedHandle(const CCurlCachedHandle&) = delete;
    CCurlCachedHandle& operator=(const CCurlCachedHandle&) = delete;
    ~CCurlCachedHandle();

    CURL* get() const;
    operator void*() const { return get(); }

    // Opens the connect-only connection (CCurlHandle::connect); libcurl's code.
    int connect();

    // The handle and its connection are destroyed when the loan ends instead of going back for reuse.
    void markInvalid();

    // Whether the last connect reached the origin's plain-http port through an HTTP proxy that forwards
    // requests (no tunnel): its requests then name the absolute URL.
    void setForwardedByProxy(bool forwarded) { m_forwardedByProxy = forwarded; }
    bool isForwardedByProxy() const { return m_forwardedByProxy; }

private:
    CCurlHandle* m_handle;
    CCurlHandlesCache* m_cache;
    bool m_forwardedByProxy = false;
};

} // namespace bm_transfers
