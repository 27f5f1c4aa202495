#pragma once

#include <stdexcept>

typedef void CURL;
typedef void CURLM;

namespace bm_transfers
{

// libcurl could not create an easy handle.
class CCurlHandleCreateFailedException : public std::runtime_error
{
public:
    CCurlHandleCreateFailedException();
};

// Sole owner of one libcurl easy handle. Copying hands the handle over: the source is left empty, so
// exactly one object ever cleans a handle up.
class CCurlHandle
{
public:
    // Keeps a given handle; for null, creates a new one (CCurlHandleCreateFailedException when libcurl cannot).
    explicit CCurlHandle(CURL* handle = nullptr);
    CCurlHandle(CCurlHandle& other);
    CCurlHandle(CCurlHandle&& other) noexcept;
    CCurlHandle& operator=(const CCurlHandle&) = delete;
    ~CCurlHandle();

    CURL* get() const { return m_handle; }
    operator void*() const { return m_handle; }

    // Opens a connect-only connection with the options set on the handle, after closing the one an
    // earlier connect left; answers libcurl's code. The transfer runs in a multi handle of this handle's
    // own: libcurl loses, and never frees, the connection of an easy handle that performs again after
    // curl_easy_send or curl_easy_recv used it, whereas taking the handle out of a multi handle closes
    // its connect-only connection and frees it.
    int connect();
    // Closes the connection of the last connect, if any; the handle stays usable.
    void closeConnection();

private:
    CURL* m_handle;
    CURLM* m_multi = nullptr;
    bool m_attached = false;
};

} // namespace bm_transfers
