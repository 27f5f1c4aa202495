/*
 * Plays prepared scripts to clients over TCP or TLS, so that tests control how the other side
 * reads, writes and closes. The accept thread pairs each new connection with a script and starts a
 * thread for it, which moves bytes through a Wire and keeps a record in a Connection. The test
 * thread reads those records under m_mutex, and m_changed announces new and finished connections.
 * Sockets are non-blocking, and waits on them also poll the wake pipe, which is how the destructor
 * gets threads out of a wait.
 */
#include "tests/support/ScriptedPeer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace bremmel_test
{

PeerScript& PeerScript::readHead()
{
    m_steps.push_back({Step::ReadHead, {}});
    return *this;
}

PeerScript& PeerScript::readBody()
{
    m_steps.push_back({Step::ReadBody, {}});
    return *this;
}

PeerScript& PeerScript::readRequest()
{
    return readHead().readBody();
}

PeerScript& PeerScript::readBytes(std::size_t count, std::size_t piece, int pauseMs)
{
    Step step{Step::ReadBytes, {}};
    step.count = count;
    step.piece = piece;
    step.pauseMs = pauseMs;
    m_steps.push_back(step);
    return *this;
}

PeerScript& PeerScript::send(const std::string& bytes)
{
    m_steps.push_back({Step::Send, bytes});
    return *this;
}

// Offsets count from the start of bytes and should ascend: one past the end is clamped, and one
// that does not advance is skipped. For "HELLO" with splits 2, 2, 9 the steps are send "HE",
// pause, send "LLO", pause. A tail after the last offset is sent without a pause.
PeerScript& PeerScript::sendSplit(const std::string& bytes, const std::vector<std::size_t>& splits, int pauseMs)
{
    std::size_t from = 0;
    for (std::size_t at : splits)
    {
        at = std::min(at, bytes.size());
        if (at <= from)
            continue;
        send(bytes.substr(from, at - from));
        pause(pauseMs);
        from = at;
    }
    if (from < bytes.size())
        send(bytes.substr(from));
    return *this;
}

PeerScript& PeerScript::pause(int ms)
{
    Step step{Step::Pause, {}};
    step.pauseMs = ms;
    m_steps.push_back(step);
    return *this;
}

PeerScript& PeerScript::close()
{
    m_steps.push_back({Step::Close, {}});
    return *this;
}

PeerScript& PeerScript::reset()
{
    m_steps.push_back({Step::Reset, {}});
    return *this;
}

PeerScript& PeerScript::holdOpen()
{
    m_steps.push_back({Step::HoldOpen, {}});
    return *this;
}

// State of one accepted connection, guarded by m_mutex once its thread runs. The record lives
// until the peer is destroyed, so tests can still read it after the connection has ended.
struct ScriptedPeer::Connection
{
    // Closed by the destructor, or by a Reset step, which then sets it to -1 so that it is not
    // closed twice.
    int fd = -1;
    SSL* ssl = nullptr;
    // Everything that arrived, including bytes the script has already consumed; with TLS this is
    // the decrypted data.
    std::string received;
    bool finished = false;
    bool handshakeDone = false;
    std::string protocol;
};

namespace
{

// Byte moves of one connection over a non-blocking socket; every wait also watches the peer's stop pipe.
class Wire
{
public:
    // Borrows the descriptors and the SSL object without closing or freeing them. A null ssl
    // selects plain TCP.
    Wire(int fd, SSL* ssl, int wakeFd) : m_fd(fd), m_ssl(ssl), m_wakeFd(wakeFd) {}

    // False when the peer is stopping (or the wait failed).
    bool waitFor(short events, int timeoutMs = -1) const
    {
        pollfd fds[2] = {{m_fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;)
        {
            const int rc = ::poll(fds, 2, timeoutMs);
            if (rc < 0 && errno == EINTR)
                continue;
            // The stop pipe is checked first, so a stop wins even when the socket is ready too.
            if (rc < 0 || (fds[1].revents & POLLIN))
                return false;
            // This can also mean a hang-up or an error on the socket, which poll reports unasked;
            // the caller's next read or write then finds out which.
            return true;
        }
    }

    // Waits ms unless the peer stops first.
    void pause(int ms) const
    {
        pollfd fd = {m_wakeFd, POLLIN, 0};
        ::poll(&fd, 1, ms);
    }

    bool stopping() const
    {
        pollfd fd = {m_wakeFd, POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }

    // Bytes read (> 0), 0 at end of stream, -1 on error or stop.
    long readSome(char* buffer, std::size_t length)
    {
        for (;;)
        {
            // The read is tried before any wait, because OpenSSL may already hold decrypted bytes
            // that poll on the socket would not show.
            if (m_ssl)
            {
                const int n = SSL_read(m_ssl, buffer, static_cast<int>(length));
                if (n > 0)
                    return n;
                const int err = SSL_get_error(m_ssl, n);
                if (err == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (err == SSL_ERROR_WANT_READ && waitFor(POLLIN))
                    continue;
                // TLS may have to send protocol data before it can go on reading, so a read can
                // end up waiting for the socket to become writable.
                if (err == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT))
                    continue;
                // An unclean end of the TLS stream counts as its end.
                return (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_SSL) && !stopping() ? 0 : -1;
            }
            const ssize_t n = ::recv(m_fd, buffer, length, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLIN))
                continue;
            // A reset by the client counts as the end of the stream, as an unclean TLS end does
            // above.
            return errno == ECONNRESET ? 0 : -1;
        }
    }

    // Returns true once all bytes are handed over, and false on an error or a stop, when some of
    // them may already have been sent.
    bool writeAll(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            if (m_ssl)
            {
                const int n = SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
                if (n > 0)
                {
                    done += static_cast<std::size_t>(n);
                    continue;
                }
                const int err = SSL_get_error(m_ssl, n);
                // After a wait the loop repeats the call with the same pointer and length, since
                // done has not moved. OpenSSL requires this of a retried SSL_write.
                if (err == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT))
                    continue;
                if (err == SSL_ERROR_WANT_READ && waitFor(POLLIN))
                    continue;
                return false;
            }
            // The kernel may take just part of the data when the client reads slowly; done then
            // advances and the loop offers the rest.
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0)
            {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(POLLOUT))
                continue;
            return false;
        }
        return true;
    }

    bool handshake()
    {
        // On a non-blocking socket SSL_accept returns whenever it lacks data or buffer space. Each
        // further call resumes the same handshake where it stopped.
        for (;;)
        {
            const int rc = SSL_accept(m_ssl);
            if (rc == 1)
                return true;
            const int err = SSL_get_error(m_ssl, rc);
            if (err == SSL_ERROR_WANT_READ && waitFor(POLLIN))
                continue;
            if (err == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT))
                continue;
            return false;
        }
    }

private:
    int m_fd;
    SSL* m_ssl;
    int m_wakeFd;
};

// ALPN choice of a peer that prefers HTTP/2.
int selectHttp2(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void*)
{
    // ALPN lists names one after the other, each behind a length byte. The order is the peer's
    // preference, and sizeof - 1 leaves out the string's closing null. The array is static because
    // the chosen pointer may lead into it and must outlive the callback.
    static const unsigned char preferred[] = "\x02h2\x08http/1.1";
    unsigned char* chosen = nullptr;
    // With no protocol in common the handshake goes on without ALPN, and negotiatedProtocol()
    // stays empty.
    if (SSL_select_next_proto(&chosen, outlen, preferred, sizeof(preferred) - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// Searches a lowercased copy, as header names ignore case. The leading CRLF in the search text
// ties the match to the start of a line, so "X-Content-Length: 9" is not taken for it. strtoull
// skips the space after the colon and stops at the line end; a missing header or a value without
// digits gives 0.
std::size_t contentLengthOf(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string name = "\r\ncontent-length:";
    const std::size_t at = lower.find(name);
    if (at == std::string::npos)
        return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + name.size(), nullptr, 10));
}

} // namespace

ScriptedPeer::ScriptedPeer() : ScriptedPeer(Options()) {}

ScriptedPeer::ScriptedPeer(const Options& options) : m_options(options)
{
    // A client that goes away mid-write must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    if (!m_options.certFile.empty())
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, m_options.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, m_options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        {
            if (ctx)
                SSL_CTX_free(ctx);
            throw std::runtime_error("ScriptedPeer: cannot load the TLS certificate");
        }
        // Without the callback the server ignores the client's ALPN list, so no protocol is
        // negotiated.
        if (m_options.preferHttp2)
            SSL_CTX_set_alpn_select_cb(ctx, selectHttp2, nullptr);
        m_sslContext = ctx;
    }

    if (::pipe2(m_wakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("ScriptedPeer: pipe failed");
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("ScriptedPeer: socket failed");
    // Set before listen() because accepted sockets inherit the size, which puts it in force while
    // TCP still negotiates the window with the client.
    if (m_options.receiveBufferBytes > 0)
        ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBufferBytes,
                     sizeof(m_options.receiveBufferBytes));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(m_listenFd, 64) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("ScriptedPeer: cannot listen on 127.0.0.1");
    // The bind asked for port 0, so the real number is known only from getsockname().
    m_port = ntohs(addr.sin_port);
    // The default script for connections beyond the given ones; onFurtherConnections() replaces it
    // as a whole.
    m_furtherScript.close();
    // Started last, because the loop uses the sockets, the pipe and the TLS context prepared
    // above.
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

ScriptedPeer::~ScriptedPeer()
{
    // Nobody reads this byte, so the pipe stays readable and a single write wakes the accept
    // thread and every connection thread, including those that poll later.
    const char stop = 's';
    (void)!::write(m_wakePipe[1], &stop, 1);
    // The accept thread has to end first, since it is the one that adds to m_threads. After both
    // joins nothing else uses the records, so they are torn down without the lock.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    for (std::thread& thread : m_threads)
        thread.join();
    for (auto& connection : m_connections)
    {
        if (connection->ssl)
            SSL_free(connection->ssl);
        if (connection->fd >= 0)
            ::close(connection->fd);
    }
    ::close(m_listenFd);
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
    if (m_sslContext)
        SSL_CTX_free(static_cast<SSL_CTX*>(m_sslContext));
}

void ScriptedPeer::onConnection(const PeerScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts.push_back(script);
}

void ScriptedPeer::onFurtherConnections(const PeerScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_furtherScript = script;
}

std::string ScriptedPeer::url(const std::string& pathEtc) const
{
    return std::string(m_sslContext ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + pathEtc;
}

std::size_t ScriptedPeer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

std::string ScriptedPeer::received(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_connections.size() ? m_connections[index]->received : std::string();
}

bool ScriptedPeer::handshakeDone(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_connections.size() && m_connections[index]->handshakeDone;
}

std::string ScriptedPeer::negotiatedProtocol(std::size_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_connections.size() ? m_connections[index]->protocol : std::string();
}

// Counts finished connections in any order, not just the first ones. A connection finishes after
// the client has closed its side too, so a client that keeps it alive can make this wait run into
// the timeout.
bool ScriptedPeer::waitForFinished(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        if (m_connections.size() < count)
            return false;
        return std::count_if(m_connections.begin(), m_connections.end(), [](const std::unique_ptr<Connection>& c) {
                   return c->finished;
               }) >= static_cast<long>(count);
    });
}

void ScriptedPeer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The client may be gone again before the accept; the listening socket is non-blocking, so
        // the call fails instead of hanging.
        if (fd < 0)
            continue;
        // Turns off Nagle's algorithm, which could otherwise hold back small pieces and merge what
        // sendSplit() meant to send apart.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (m_options.receiveBufferBytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_options.receiveBufferBytes,
                         sizeof(m_options.receiveBufferBytes));

        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t index = m_connections.size();
        // The vector holds pointers, so the reference passed to the thread stays valid when later
        // connections make the vector grow.
        m_connections.push_back(std::make_unique<Connection>());
        Connection& connection = *m_connections.back();
        connection.fd = fd;
        // The index in accept order selects the script: with two scripts given, connections 0 and
        // 1 get them and connection 2 gets m_furtherScript. The thread works on its own copy.
        const PeerScript script = index < m_scripts.size() ? m_scripts[index] : m_furtherScript;
        m_threads.emplace_back([this, &connection, script] { runConnection(connection, script); });
        m_changed.notify_all();
    }
}

void ScriptedPeer::runConnection(Connection& connection, const PeerScript& script)
{
    SSL* ssl = nullptr;
    if (m_sslContext)
    {
        ssl = SSL_new(static_cast<SSL_CTX*>(m_sslContext));
        SSL_set_fd(ssl, connection.fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        connection.ssl = ssl;
    }
    Wire wire(connection.fd, ssl, m_wakePipe[0]);
    // Bytes received but not yet consumed by a step. One read may bring more than a step needs,
    // and the rest waits here for the next one.
    std::string inbox;
    std::size_t lastContentLength = 0;
    bool open = true;

    auto record = [&](const char* data, std::size_t n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        connection.received.append(data, n);
    };
    // Reads more into the inbox; false at end of stream or stop.
    auto fill = [&](std::size_t most) {
        char buffer[65536];
        const long n = wire.readSome(buffer, std::min(most, sizeof(buffer)));
        if (n <= 0)
            return false;
        record(buffer, static_cast<std::size_t>(n));
        inbox.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    // Clearing the inbox keeps it from growing; the bytes are already recorded in
    // connection.received.
    auto drainUntilClosed = [&] {
        while (fill(65536))
            inbox.clear();
    };

    if (ssl)
    {
        const bool done = wire.handshake();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connection.handshakeDone = done;
            if (done)
            {
                // The name points into OpenSSL's memory and has no closing null, hence the copy by
                // length.
                const unsigned char* protocol = nullptr;
                unsigned int length = 0;
                SSL_get0_alpn_selected(ssl, &protocol, &length);
                if (protocol)
                    connection.protocol.assign(reinterpret_cast<const char*>(protocol), length);
            }
        }
        // After a failed handshake no step runs, but the half-close, the drain and the finished
        // mark below still follow.
        if (!done)
            open = false;
    }

    for (const PeerScript::Step& step : script.steps())
    {
        if (!open)
            break;
        switch (step.kind)
        {
        case PeerScript::Step::ReadHead: {
            std::size_t end;
            // The whole inbox is searched after each read, so a blank line split across two reads
            // is still found.
            while ((end = inbox.find("\r\n\r\n")) == std::string::npos)
            {
                if (!fill(65536))
                {
                    open = false;
                    break;
                }
            }
            if (open)
            {
                // end + 2 keeps the CRLF of the last header line, while end + 4 also removes the
                // blank line. Whatever follows stays in the inbox as the start of the body.
                lastContentLength = contentLengthOf(inbox.substr(0, end + 2));
                inbox.erase(0, end + 4);
            }
            break;
        }
        case PeerScript::Step::ReadBody:
        case PeerScript::Step::ReadBytes: {
            std::size_t want = step.kind == PeerScript::Step::ReadBody ? lastContentLength : step.count;
            // Bytes that arrived along with earlier data count first. With a Content-Length of 10
            // and 4 body bytes already in the inbox, 6 are left to read.
            const std::size_t fromInbox = std::min(want, inbox.size());
            inbox.erase(0, fromInbox);
            want -= fromInbox;
            while (want > 0 && open)
            {
                // The cap at want leaves later bytes in the socket for the next step. For a count
                // of 2500 and a piece of 1000, full reads take 1000, 1000 and 500, with a pause
                // after the first two only.
                const std::size_t piece = step.piece ? std::min(step.piece, want) : want;
                if (!fill(piece))
                {
                    open = false;
                    break;
                }
                const std::size_t taken = std::min(want, inbox.size());
                inbox.erase(0, taken);
                want -= taken;
                if (step.pauseMs > 0 && want > 0)
                    wire.pause(step.pauseMs);
            }
            break;
        }
        case PeerScript::Step::Send:
            if (!wire.writeAll(step.bytes))
                open = false;
            break;
        case PeerScript::Step::Pause:
            wire.pause(step.pauseMs);
            break;
        case PeerScript::Step::Close:
            open = false;
            break;
        case PeerScript::Step::Reset: {
            // Lingering switched on with a time of zero makes close() drop unsent data and send
            // RST instead of FIN.
            const linger hard = {1, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
            std::lock_guard<std::mutex> lock(m_mutex);
            ::close(connection.fd);
            // Also makes the code after the loop skip the half-close and the drain.
            connection.fd = -1;
            open = false;
            break;
        }
        case PeerScript::Step::HoldOpen:
            drainUntilClosed();
            open = false;
            break;
        }
    }

    // End of the script: a clean half-close, then wait for the client to close its side.
    int fd;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        fd = connection.fd;
    }
    if (fd >= 0)
    {
        // Sends the TLS close_notify ahead of the FIN, so the client can tell a complete stream
        // from a cut one. It needs a completed handshake.
        if (ssl && connection.handshakeDone)
            SSL_shutdown(ssl);
        ::shutdown(fd, SHUT_WR);
        // Closing a socket with unread data would send RST, which could cost the client the end of
        // the response. So the input is read to its end, and the destructor closes the descriptor.
        drainUntilClosed();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    connection.finished = true;
    m_changed.notify_all();
}

} // namespace bremmel_test
