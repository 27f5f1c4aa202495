#include "bm-transfers/Http/CCurlSession.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Http/CCurlCachedHandle.h"
#include "bm-transfers/Http/CurlHelper.h"

#include <Poco/Exception.h>

#include <curl/curl.h>

#include <algorithm>

#include <sys/socket.h>

namespace bm_transfers
{

namespace
{

const unsigned kMaxBodyWaitMs = 1000;

// libcurl never reuses a connect-only connection, yet keeps it open inside the handle until the handle is
// reused much later or destroyed. The exchange is over: end the connection now (the peer sees it close)
// and leave the descriptor to libcurl, which drops the dead connection from the handle.
void endConnection(std::int64_t socket)
{
    if (socket >= 0)
        ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

} // namespace

CCurlSession::CCurlSession()
    : m_socket(-1), m_connectTimeoutMs(30000), m_sendTimeoutMs(60000), m_receiveTimeoutMs(60000)
{}

CCurlSession::~CCurlSession()
{
    endSession();
}

dt_error CCurlSession::connect(const std::string& url, bool forceFreshConnection)
{
    // The old loan goes back first, so that a reconnect to the same host reuses its handle.
    endSession();
    try
    {
        m_handle = std::make_unique<CCurlCachedHandle>(curl_helper::init(url));
    }
    catch (const Poco::SyntaxException&)
    {
        // URLs come from the service too: one that cannot be parsed is a request that cannot be formed.
        BM_LOG_ERROR("Cannot connect: the URL cannot be parsed");
        return DT_ERR_BAD_REQUEST;
    }
    m_url = url;
    const dt_error rc = curl_helper::connect(*m_handle, url, m_connectTimeoutMs, forceFreshConnection);
    if (rc != DT_SUCCESS)
        return rc;

    curl_socket_t socket = CURL_SOCKET_BAD;
    const CURLcode info = curl_easy_getinfo(m_handle->get(), CURLINFO_ACTIVESOCKET, &socket);
    if (info != CURLE_OK)
    {
        BM_LOG_ERROR("Error calling curl_easy_getinfo with CURLINFO_LASTSOCKET: " << static_cast<int>(info));
        return DT_ERR_FAILED;
    }
    m_socket = socket;
    updateTimestamps();
    return DT_SUCCESS;
}

dt_error CCurlSession::sendRequest(Poco::Net::HTTPRequest& request)
{
    if (!m_handle)
        return DT_ERR_NO_CONNECTION;
    updateTimestamps();
    return curl_helper::sendRequest(*m_handle, m_url, request, m_sendTimeoutMs, static_cast<long>(m_socket));
}

dt_error CCurlSession::receiveResponse(Poco::Net::HTTPResponse& response, std::vector<char>& surplus,
                                       bool continueFromSurplus)
{
    if (!m_handle)
        return DT_ERR_NO_CONNECTION;
    updateTimestamps();
    const dt_error rc = curl_helper::receiveResponse(*m_handle, response, surplus, m_receiveTimeoutMs,
                                                     static_cast<long>(m_socket), continueFromSurplus);
    // The head's bytes are activity: the body's receive limit counts from their arrival.
    if (rc == DT_SUCCESS)
        m_lastReceive.update();
    return rc;
}

dt_error CCurlSession::sendBytes(const char* data, std::size_t length, std::size_t& sent)
{
    if (!m_handle)
        return DT_ERR_NO_CONNECTION;
    std::int64_t elapsed = 0;
    const unsigned wait = getCurlTimeout(m_sendTimeoutMs, m_lastSend, elapsed);
    std::size_t done = 0;
    const dt_error rc = curl_helper::sendBytes(*m_handle, static_cast<long>(m_socket), data, length, done, wait);
    sent = done;
    if (rc == DT_ERR_TIMEOUT)
        return m_lastSend.elapsed() / 1000 < m_sendTimeoutMs ? DT_SUCCESS : DT_ERR_TIMEOUT;
    m_lastSend.update();
    return rc;
}

dt_error CCurlSession::receiveBytes(char* buffer, std::size_t length, std::size_t& received)
{
    if (!m_handle)
        return DT_ERR_NO_CONNECTION;
    std::int64_t elapsed = 0;
    const unsigned wait = getCurlTimeout(m_receiveTimeoutMs, m_lastReceive, elapsed);
    std::size_t got = 0;
    const dt_error rc =
        curl_helper::receiveBytes(*m_handle, static_cast<long>(m_socket), buffer, length, got, wait, false);
    received = got;
    if (rc == DT_ERR_TIMEOUT)
    {
        // Bytes that arrived are activity; only silence for the whole limit is a time-out.
        if (got > 0)
        {
            m_lastReceive.update();
            return DT_SUCCESS;
        }
        return m_lastReceive.elapsed() / 1000 < m_receiveTimeoutMs ? DT_SUCCESS : DT_ERR_TIMEOUT;
    }
    m_lastReceive.update();
    return rc;
}

void CCurlSession::forceDisconnect()
{
    if (m_handle)
        m_handle->markInvalid();
}

void CCurlSession::setTimeouts(const transfer_defs::TransferTimeouts& timeouts)
{
    m_connectTimeoutMs = timeouts.connectionTimeout;
    m_sendTimeoutMs = timeouts.sendTimeout;
    m_receiveTimeoutMs = timeouts.receiveTimeout;
}

void CCurlSession::endSession()
{
    m_url.clear();
    endConnection(m_socket);
    m_handle.reset();
    m_socket = -1;
}

void CCurlSession::updateTimestamps()
{
    m_lastSend.update();
    m_lastReceive.update();
}

unsigned CCurlSession::getCurlTimeout(unsigned limitMs, const Poco::Timestamp& since, std::int64_t& elapsedMs) const
{
    elapsedMs = since.elapsed() / 1000;
    const std::int64_t remaining = static_cast<std::int64_t>(limitMs) - elapsedMs;
    if (remaining <= 0)
        return 0;
    return static_cast<unsigned>(std::min<std::int64_t>(remaining, kMaxBodyWaitMs));
}

} // namespace bm_transfers
