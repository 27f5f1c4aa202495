#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Engine/TransferDefs.h"

#include <Poco/Timestamp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

class CCurlCachedHandle;

// One HTTP/1.1 connection of the library: a handle leased per host, a connect-only connection, request
// and response heads written and read by the library, and body bytes moved under two inactivity limits.
// Body calls wait at most a second at a time and hand back to their owner after each wait; the limits
// bound the time without any progress, not the length of a transfer. Used by one thread at a time.
class CCurlSession
{
public:
    CCurlSession();
    ~CCurlSession();
    CCurlSession(const CCurlSession&) = delete;
    CCurlSession& operator=(const CCurlSession&) = delete;

    // Leases a handle for the URL's host and connects. 1 for a URL that cannot be parsed; throws
    // CCurlHandleCreateFailedException when libcurl cannot make a handle (never for anything a peer sends).
    dt_error connect(const std::string& url, bool forceFreshConnection);
    dt_error sendRequest(Poco::Net::HTTPRequest& request);
    // Reads a response head; the bytes that came after its blank line go into `surplus`. With
    // continueFromSurplus, `surplus` holds on entry bytes already read from this connection and not used
    // yet, which are the start of this head (an earlier head's reader left them).
    dt_error receiveResponse(Poco::Net::HTTPResponse& response, std::vector<char>& surplus,
                             bool continueFromSurplus = false);
    // One body send; 0 with nothing sent while the send limit has not passed.
    dt_error sendBytes(const char* data, std::size_t length, std::size_t& sent);
    // One body read; 0 with nothing read while the receive limit has not passed.
    dt_error receiveBytes(char* buffer, std::size_t length, std::size_t& received);
    // The connection is destroyed instead of going back to the cache when the session lets it go.
    void forceDisconnect();
    void setTimeouts(const transfer_defs::TransferTimeouts& timeouts);
    // Gives the connection back and forgets the URL. The destructor calls it.
    void endSession();
    void updateTimestamps();

private:
    // The wait a body call may use under this limit, and the milliseconds passed since the stamp.
    unsigned getCurlTimeout(unsigned limitMs, const Poco::Timestamp& since, std::int64_t& elapsedMs) const;

    std::unique_ptr<CCurlCachedHandle> m_handle;
    std::int64_t m_socket;
    std::string m_url;
    Poco::Timestamp m_lastSend;
    Poco::Timestamp m_lastReceive;
    std::uint32_t m_connectTimeoutMs;
    std::uint32_t m_sendTimeoutMs;
    std::uint32_t m_receiveTimeoutMs;
};

// Ends a session when the scope is left.
class CCurlScopedSession
{
public:
    explicit CCurlScopedSession(CCurlSession& session) : m_session(session) {}
    ~CCurlScopedSession() { m_session.endSession(); }
    CCurlScopedSession(const CCurlScopedSession&) = delete;
    CCurlScopedSession& operator=(const CCurlScopedSession&) = delete;

private:
    CCurlSession& m_session;
};

} // namespace bm_transfers
