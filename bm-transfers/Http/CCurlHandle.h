#pragma once

#include <stdexcept>

typedef void CURL;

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

private:
    CURL* m_handle;
};

} // namespace bm_transfers
