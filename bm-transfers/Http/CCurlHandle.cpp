#include "bm-transfers/Http/CCurlHandle.h"

#include <curl/curl.h>

namespace bm_transfers
{

CCurlHandleCreateFailedException::CCurlHandleCreateFailedException()
    : std::runtime_error("Failed to create CURL handle")
{}

CCurlHandle::CCurlHandle(CURL* handle) : m_handle(handle)
{
    if (!m_handle)
    {
        m_handle = curl_easy_init();
        if (!m_handle)
            throw CCurlHandleCreateFailedException();
    }
}

CCurlHandle::CCurlHandle(CCurlHandle& other) : m_handle(other.m_handle)
{
    other.m_handle = nullptr;
}

CCurlHandle::CCurlHandle(CCurlHandle&& other) noexcept : m_handle(other.m_handle)
{
    other.m_handle = nullptr;
}

CCurlHandle::~CCurlHandle()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

} // namespace bm_transfers
