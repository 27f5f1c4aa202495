/*
 * Runs a connect to its end on the calling thread by driving a multi handle of its own, and leaves
 * the easy handle attached afterwards, because detaching it is what closes the connection.
 * m_attached records that state: connect sets it, closeConnection clears it, and both the
 * destructor and the next connect go through closeConnection first.
 */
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

CCurlHandle::CCurlHandle(CCurlHandle& other)
    : m_handle(other.m_handle), m_multi(other.m_multi), m_attached(other.m_attached)
{
    other.m_handle = nullptr;
    other.m_multi = nullptr;
    other.m_attached = false;
}

CCurlHandle::CCurlHandle(CCurlHandle&& other) noexcept
    : m_handle(other.m_handle), m_multi(other.m_multi), m_attached(other.m_attached)
{
    other.m_handle = nullptr;
    other.m_multi = nullptr;
    other.m_attached = false;
}

CCurlHandle::~CCurlHandle()
{
    // The easy handle has to leave the multi handle before either one is cleaned up.
    closeConnection();
    if (m_multi)
        curl_multi_cleanup(m_multi);
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

int CCurlHandle::connect()
{
    closeConnection();
    if (!m_handle)
        return CURLE_FAILED_INIT;
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_multi)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(m_multi, m_handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    // Set before the transfer runs, so that a connect failing below is still detached by the next
    // closeConnection.
    m_attached = true;

    // libcurl bounds the connect by the handle's connect time-out; each wait here is a short slice.
    int running = 1;
    while (running)
    {
        if (curl_multi_perform(m_multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running && curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
    int left = 0;
    // running drops to 0 after a failed connect as well; only the DONE message carries the result.
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
    {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_handle)
            return message->data.result;
    }
    return CURLE_FAILED_INIT;
}

void CCurlHandle::closeConnection()
{
    if (m_attached)
        curl_multi_remove_handle(m_multi, m_handle);
    m_attached = false;
}

} // namespace bm_transfers
