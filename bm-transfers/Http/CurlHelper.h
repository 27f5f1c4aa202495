#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Http/CCurlCachedHandle.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Poco
{
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace bm_transfers
{
namespace curl_helper
{

// Leases an easy handle for the URL's host from the process-wide cache.
CCurlCachedHandle init(const std::string& url);

// Opens a connect-only connection (TCP, TLS when the scheme is https, the configured proxy). TLS always
// verifies the peer and its host name, against the configured CA file or the system's store.
dt_error connect(CCurlCachedHandle& handle, const std::string& url, unsigned connectTimeoutMs,
                 bool forceFreshConnection);

// One send of at most length bytes; waits up to waitMs for the socket to take data. `sent` may be less
// than length; the caller sends the rest.
dt_error sendBytes(CCurlCachedHandle& handle, long socket, const char* data, std::size_t length, std::size_t& sent,
                   unsigned waitMs);

// Reads up to length bytes. Ends when the buffer is full, when the socket turns readable again after some
// bytes arrived, when the peer closes, or when a wait of waitMs passes without data (15, with `received`
// set to what arrived). In head mode (bHttpResponse) it returns as soon as no more bytes are waiting.
dt_error receiveBytes(CCurlCachedHandle& handle, long socket, char* buffer, std::size_t length, std::size_t& received,
                      unsigned waitMs, bool bHttpResponse);

// Writes the request head (HTTP/1.1, Host with a non-default port, the configured User-Agent when the
// request has none).
dt_error sendRequest(CCurlCachedHandle& handle, std::string url, Poco::Net::HTTPRequest& request, unsigned waitMs,
                     long socket);

// Reads and parses a response head; bytes that came after its blank line are put into `surplus`. With
// continueFromSurplus the head starts with the bytes already in `surplus` (read earlier from this
// connection and not used yet). The head ends at its first empty line, whether lines end in CR LF or a
// bare LF. Each wait for more bytes lasts up to waitMs. 12 for a head this library cannot use (see
// http_head::readResponseHead); nothing the peer sends makes it throw.
dt_error receiveResponse(CCurlCachedHandle& handle, Poco::Net::HTTPResponse& response, std::vector<char>& surplus,
                         unsigned waitMs, long socket, bool continueFromSurplus = false);

// The URL as it may be logged: without user information, query or fragment.
std::string urlForLog(const std::string& url);

} // namespace curl_helper
} // namespace bm_transfers
