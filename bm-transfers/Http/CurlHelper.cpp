#include "bm-transfers/Http/CurlHelper.h"

#include "Porting/ProxyConfig.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlHandlesCache.h"

#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <curl/curl.h>

#include <cerrno>
#include <poll.h>

namespace bm_transfers
{
namespace curl_helper
{

namespace
{

const long kReceiveBufferBytes = 256 * 1024;

// Milliseconds left until a deadline, never negative.
long remainingMs(const Poco::Timestamp& deadline)
{
    const Poco::Timestamp::TimeDiff left = deadline - Poco::Timestamp();
    return left > 0 ? static_cast<long>((left + 999) / 1000) : 0;
}

// -1 error, 0 time-out, positive when the socket is ready (an error condition on it counts as ready; the
// next libcurl call reports it). poll, unlike select, takes any descriptor the process can hold.
int wait_on_socket(int socket, int forRecv, long timeoutMs)
{
    if (socket == -1)
    {
        BM_LOG_INFO("wait_on_socket"
                    << ": socket descriptor is -1. Connection seems to be closed.");
        return -1;
    }
    pollfd fd = {socket, static_cast<short>(forRecv ? POLLIN : POLLOUT), 0};
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    for (;;)
    {
        const int rc = ::poll(&fd, 1, static_cast<int>(timeoutMs));
        if (rc < 0 && errno == EINTR)
        {
            timeoutMs = remainingMs(deadline);
            continue;
        }
        if (rc > 0 && (fd.revents & POLLNVAL))
            return -1;
        return rc;
    }
}

// libcurl's informational texts at trace level. Header and data kinds are never written; anything that
// looks like a query string is cut out, so a signed URL cannot reach the log through libcurl either.
int my_trace(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT)
        return 0;
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (std::size_t q = text.find('?'); q != std::string::npos; q = text.find('?', q))
    {
        std::size_t end = text.find_first_of(" \t\r\n'\"", q);
        text.erase(q, end == std::string::npos ? std::string::npos : end - q);
    }
    BM_LOG_TRACE("[CURL] Type: " << static_cast<int>(type) << ". Msg: " << text);
    return 0;
}

// The CA bundle libcurl was built with, for connects that use the system's store.
const char* builtInCaInfo()
{
    static const std::string path = [] {
        std::string found;
        if (CURL* probe = curl_easy_init())
        {
            char* info = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &info) == CURLE_OK && info)
                found = info;
            curl_easy_cleanup(probe);
        }
        return found;
    }();
    return path.empty() ? nullptr : path.c_str();
}

} // namespace

std::string urlForLog(const std::string& url)
{
    try
    {
        Poco::URI uri(url);
        uri.setUserInfo("");
        uri.setQuery("");
        uri.setFragment("");
        return uri.toString();
    }
    catch (const std::exception&)
    {
        const std::size_t cut = url.find_first_of("?#");
        return url.substr(0, cut);
    }
}

CCurlCachedHandle init(const std::string& url)
{
    const Poco::URI uri(url);
    CCurlHandlesCache* cache = CSingleton<CCurlHandlesCache>::getInstance();
    if (!cache)
        throw CCurlHandleCreateFailedException();
    return cache->getHandle(uri.getHost());
}

#define BM_SET_CURL_OPTION(option, value)                                                                              \
    if (curl_easy_setopt(curl, option, value) != CURLE_OK)                                                             \
    {                                                                                                                  \
        BM_LOG_ERROR("Failed to set curl option " #option);                                                            \
        return DT_ERR_FAILED;                                                                                          \
    }

dt_error connect(CCurlCachedHandle& handle, const std::string& url, unsigned connectTimeoutMs,
                 bool forceFreshConnection)
{
    const Poco::URI uri(url);
    handle.setForwardedByProxy(false);
    CURL* curl = handle.get();
    if (!curl)
    {
        BM_LOG_ERROR("Failed to create curl easy handle!");
        return DT_ERR_FAILED;
    }

    BM_SET_CURL_OPTION(CURLOPT_URL, url.c_str());
    BM_SET_CURL_OPTION(CURLOPT_CONNECT_ONLY, 1L);
    BM_SET_CURL_OPTION(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    BM_SET_CURL_OPTION(CURLOPT_TCP_KEEPALIVE, 1L);
    BM_SET_CURL_OPTION(CURLOPT_TCP_KEEPIDLE, 10L);
    BM_SET_CURL_OPTION(CURLOPT_TCP_KEEPINTVL, 10L);
    BM_SET_CURL_OPTION(CURLOPT_NOSIGNAL, 1L);
    // libcurl hands out at most this much per curl_easy_recv; its 16 KiB default costs a system call per
    // 16 KiB of every download.
    BM_SET_CURL_OPTION(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, my_trace);

    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    if (uri.getScheme() == "https")
    {
        BM_SET_CURL_OPTION(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        BM_SET_CURL_OPTION(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
        BM_SET_CURL_OPTION(CURLOPT_SSL_VERIFYPEER, 1L);
        BM_SET_CURL_OPTION(CURLOPT_SSL_VERIFYHOST, 2L);
        // The library speaks HTTP/1.1 on the connection itself: TLS must not negotiate HTTP/2.
        BM_SET_CURL_OPTION(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        // Set on every connect: a reused handle must not keep a CA file an earlier setting named.
        const std::string caFile = config ? config->getCaFile() : std::string();
        BM_SET_CURL_OPTION(CURLOPT_CAINFO, caFile.empty() ? builtInCaInfo() : caFile.c_str());
    }

    ProxyConfig proxy;
    bool useProxy = false;
    try
    {
        useProxy = config && config->getProxyConfig(proxy);
    }
    catch (const std::exception&)
    {
        // Never go around a proxy that could not be looked up.
        BM_LOG_ERROR("Failed to obtain the proxy settings");
        return DT_ERR_FAILED;
    }
    if (useProxy)
    {
        const std::string proxyUrl = proxy.uri.toString();
        BM_LOG_INFO("Obtained proxy server URL: " << urlForLog(proxyUrl));
        BM_SET_CURL_OPTION(CURLOPT_PROXY, proxyUrl.c_str());
        BM_SET_CURL_OPTION(CURLOPT_PROXYUSERNAME, proxy.userName.empty() ? nullptr : proxy.userName.c_str());
        BM_SET_CURL_OPTION(CURLOPT_PROXYPASSWORD, proxy.password.empty() ? nullptr : proxy.password.c_str());
        // libcurl tunnels https through an HTTP proxy with CONNECT; for plain http it only connects to
        // the proxy, which then forwards each request by its absolute URL. SOCKS proxies always tunnel.
        const std::string proxyScheme = proxy.uri.getScheme();
        const bool httpProxy = proxyScheme.empty() || proxyScheme == "http" || proxyScheme == "https";
        handle.setForwardedByProxy(httpProxy && uri.getScheme() == "http");
    }
    else
    {
        // No proxy now: a reused handle must not keep one an earlier connect set ("" also ignores the
        // environment's proxy variables; discovery already had its say).
        BM_SET_CURL_OPTION(CURLOPT_PROXY, "");
        BM_SET_CURL_OPTION(CURLOPT_PROXYUSERNAME, static_cast<const char*>(nullptr));
        BM_SET_CURL_OPTION(CURLOPT_PROXYPASSWORD, static_cast<const char*>(nullptr));
    }

    if (forceFreshConnection)
        BM_LOG_ERROR("Force reconnect (" << static_cast<int>(forceFreshConnection)
                                         << ") requested, requesting a fresh connection from CURL");
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, forceFreshConnection ? 1L : 0L);

    const int rc = handle.connect();
    if (rc == CURLE_OK)
        return DT_SUCCESS;
    BM_LOG_ERROR("Error calling curl_easy_perform: " << static_cast<int>(rc));
    handle.markInvalid();
    return DT_ERR_FAILED;
}

#undef BM_SET_CURL_OPTION

dt_error sendBytes(CCurlCachedHandle& handle, long socket, const char* data, std::size_t length, std::size_t& sent,
                   unsigned waitMs)
{
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(waitMs) * 1000;
    long waitLeft = static_cast<long>(waitMs);
    for (;;)
    {
        const int ready = wait_on_socket(static_cast<int>(socket), 0, waitLeft);
        if (ready < 0)
        {
            BM_LOG_ERROR("Error waiting on socket while sending");
            return DT_ERR_FAILED;
        }
        if (ready == 0)
        {
            BM_LOG_WARNING("Timed out when waiting for socket!");
            sent = 0;
            return DT_ERR_TIMEOUT;
        }
        std::size_t n = 0;
        const CURLcode rc = curl_easy_send(handle.get(), data, length, &n);
        if (rc == CURLE_AGAIN && n == 0)
        {
            // Writable but not taken (TLS may need to read first): wait again within the same bound.
            waitLeft = remainingMs(deadline);
            if (waitLeft > 0)
                continue;
            BM_LOG_WARNING("Timed out when waiting for socket!");
            sent = 0;
            return DT_ERR_TIMEOUT;
        }
        if (rc == CURLE_OK || rc == CURLE_AGAIN)
        {
            sent = n;
            return DT_SUCCESS;
        }
        BM_LOG_ERROR("Error calling curl_easy_send: " << static_cast<int>(rc) << ". Buffer size: " << length);
        return DT_ERR_SOCKET;
    }
}

dt_error receiveBytes(CCurlCachedHandle& handle, long socket, char* buffer, std::size_t length, std::size_t& received,
                      unsigned waitMs, bool bHttpResponse)
{
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(waitMs) * 1000;
    std::size_t total = 0;
    dt_error result = DT_SUCCESS;
    for (;;)
    {
        std::size_t n = 0;
        const CURLcode rc = curl_easy_recv(handle.get(), buffer + total, length - total, &n);
        if (rc == CURLE_OK)
        {
            total += n;
            if (n > 0 && total < length)
                continue;
            break;
        }
        if (rc == CURLE_AGAIN)
        {
            // A head is parsed as soon as its blank line is in: never wait for bytes that may not come.
            if (bHttpResponse && total > 0)
                break;
            const int ready = wait_on_socket(static_cast<int>(socket), 1, remainingMs(deadline));
            if (ready < 0)
            {
                BM_LOG_ERROR("Error waiting on socket while receiving");
                return DT_ERR_FAILED;
            }
            if (ready > 0)
            {
                if (total == 0)
                    continue;
                break;
            }
            BM_LOG_WARNING("Timed out when waiting for socket bHttpResponse: "
                           << static_cast<int>(bHttpResponse) << ", timeoutMs: " << waitMs
                           << ", bytesReceivedTmp: " << total << ", bufferSize " << length);
            result = DT_ERR_TIMEOUT;
            break;
        }
        if (rc == CURLE_UNSUPPORTED_PROTOCOL)
        {
            if (total == 0)
            {
                BM_LOG_ERROR("curl_easy_recv returned CURLE_UNSUPPORTED_PROTOCOL, connection seems to be closed");
                return DT_ERR_CONNECTION_CLOSED;
            }
            BM_LOG_WARNING("Server closed the connection, but some data has been read before that");
            break;
        }
        BM_LOG_ERROR("Error calling curl_easy_recv: " << static_cast<int>(rc));
        return DT_ERR_SOCKET;
    }

    if (total > length)
    {
        BM_LOG_WARNING("curl_easy_recv returned more data than expected!");
        total = length;
    }
    received = total;
    if (result == DT_SUCCESS && total == 0)
    {
        BM_LOG_ERROR("curl_easy_recv returned 0 bytes, which indicates closed connection!");
        return DT_ERR_CONNECTION_CLOSED;
    }
    return result;
}

} // namespace curl_helper
} // namespace bm_transfers
