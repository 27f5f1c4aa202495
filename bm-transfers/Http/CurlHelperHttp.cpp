// The HTTP head functions of curl_helper: writing a request head and reading a response head over a
// connect-only connection.

#include "bm-transfers/Http/CurlHelper.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Http/HttpResponseHead.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <curl/curl.h>

#include <sstream>

namespace bm_transfers
{
namespace curl_helper
{

namespace
{

// A head that has not ended after this many bytes is no head this library can use.
const std::size_t kMaxResponseHeadBytes = 256 * 1024;

dt_error fixSocket(CCurlCachedHandle& handle, long& socket)
{
    if (socket != 0 && socket != -1)
        return DT_SUCCESS;
    curl_socket_t active = CURL_SOCKET_BAD;
    const CURLcode rc = curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &active);
    if (rc != CURLE_OK)
    {
        BM_LOG_ERROR("Error calling curl_easy_getinfo with CURLINFO_LASTSOCKET: " << static_cast<int>(rc));
        return DT_ERR_FAILED;
    }
    socket = static_cast<long>(active);
    return DT_SUCCESS;
}

// The Host header: the host, bracketed when it is an IPv6 address, and the port when it is not the
// scheme's default (signed URLs include it in what they sign).
std::string hostHeader(const Poco::URI& uri)
{
    std::string host = uri.getHost();
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    const unsigned short port = uri.getPort();
    const bool defaultPort = (uri.getScheme() == "http" && port == 80) || (uri.getScheme() == "https" && port == 443);
    if (!defaultPort)
        host += ":" + std::to_string(port);
    return host;
}

// The request target as the URL spells it: path, query and fragment after the authority. Escapes the
// URL carries are kept as they are; re-parsing would decode "%2F" inside an id into a path separator.
// (libcurl has already refused a URL with bytes that may not stand in a request line.)
std::string requestTarget(const std::string& url)
{
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    start = url.find_first_of("/?#", start);
    const std::string raw = start == std::string::npos ? std::string() : url.substr(start);
    return raw.empty() || raw[0] != '/' ? "/" + raw : raw;
}

// The status line and the header names of a response; values are never logged.
std::string describeForLog(const Poco::Net::HTTPResponse& response)
{
    std::string text = response.getVersion() + " " + std::to_string(static_cast<int>(response.getStatus())) + " " +
                       response.getReason();
    const char* sep = "; headers: ";
    for (const auto& field : response)
    {
        text += sep + field.first;
        sep = ", ";
    }
    return text;
}

} // namespace

dt_error sendRequest(CCurlCachedHandle& handle, std::string url, Poco::Net::HTTPRequest& request, unsigned waitMs,
                     long socket)
{
    const Poco::URI uri(url);
    // A proxy that forwards plain-http requests needs the absolute URL (without user information).
    request.setURI(handle.isForwardedByProxy() ? uri.getScheme() + "://" + hostHeader(uri) + requestTarget(url)
                                               : requestTarget(url));
    request.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);

    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    if (config && (!request.has("User-Agent") || request.get("User-Agent").empty()))
        request.set("User-Agent", config->getUserAgent());
    request.setHost(hostHeader(uri));

    std::ostringstream head;
    request.write(head);
    const std::string text = head.str();
    BM_LOG_TRACE("Sending HTTP request: " << request.getMethod() << " "
                                          << (uri.getPath().empty() ? "/" : uri.getPath()));

    const dt_error socketResult = fixSocket(handle, socket);
    if (socketResult != DT_SUCCESS)
        return socketResult;

    std::size_t done = 0;
    while (done < text.size())
    {
        std::size_t sent = 0;
        const dt_error rc = sendBytes(handle, socket, text.data() + done, text.size() - done, sent, waitMs);
        if (rc != DT_SUCCESS)
            return rc;
        done += sent;
    }
    return DT_SUCCESS;
}

dt_error receiveResponse(CCurlCachedHandle& handle, Poco::Net::HTTPResponse& response, std::vector<char>& surplus,
                         unsigned waitMs, long socket, bool continueFromSurplus)
{
    const dt_error socketResult = fixSocket(handle, socket);
    if (socketResult != DT_SUCCESS)
        return socketResult;

    // Bytes already read from this connection behind an earlier head may come first; reads go on while bytes
    // keep coming and end the moment the blank line is in. Each wait for the next bytes may last waitMs.
    std::string text;
    if (continueFromSurplus)
        text.assign(surplus.begin(), surplus.end());
    surplus.clear();
    std::size_t lineStart = 0;
    std::size_t headEnd = http_head::findHeadEnd(text, lineStart);
    char buffer[1000];
    while (headEnd == std::string::npos)
    {
        if (text.size() > kMaxResponseHeadBytes)
        {
            BM_LOG_ERROR("receiveResponse"
                         << ": response head is longer than " << kMaxResponseHeadBytes << " bytes!");
            return DT_ERR_HTTP_REFUSED;
        }
        std::size_t received = 0;
        const dt_error rc = receiveBytes(handle, socket, buffer, sizeof(buffer), received, waitMs, true);
        if (rc != DT_SUCCESS)
        {
            BM_LOG_ERROR("Receive failure when receiving response!");
            return rc;
        }
        text.append(buffer, received);
        headEnd = http_head::findHeadEnd(text, lineStart);
        if (received == 0)
            break;
    }

    if (text.empty())
    {
        BM_LOG_ERROR("receiveResponse"
                     << ": received empty response!");
        return DT_ERR_FAILED;
    }
    if (headEnd == std::string::npos)
        BM_LOG_WARNING("Received invalid response end char. Response might be malformed");

    // The head is parsed alone: no byte after its empty line is ever read as a field.
    std::istringstream stream(headEnd == std::string::npos ? text : text.substr(0, headEnd));
    try
    {
        http_head::readResponseHead(stream, response);
    }
    catch (const Poco::Exception& e)
    {
        BM_LOG_ERROR("receiveResponse"
                     << ": unusable response head: " << e.message());
        return DT_ERR_HTTP_REFUSED;
    }
    BM_LOG_TRACE("Received http response: " << describeForLog(response));
    BM_LOG_TRACE("Response read!");
    BM_LOG_TRACE("Response end!");

    // Whatever followed the empty line is the start of the body (or of the next head).
    if (headEnd != std::string::npos && headEnd < text.size())
    {
        BM_LOG_TRACE("Response  assign!");
        surplus.assign(text.begin() + static_cast<std::ptrdiff_t>(headEnd), text.end());
    }
    BM_LOG_TRACE("Response  return!");
    return DT_SUCCESS;
}

} // namespace curl_helper
} // namespace bm_transfers
