/*
 * Gives the fuzz targets their process-wide setup, a check that aborts, and a small TCP server
 * that plays back a given reply. Setup and scratch folder are made once, on first use, and shared
 * by later inputs. The server listens from construction on, while each reply is served by a thread
 * that must be joined before the next one starts.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"

#include <Poco/File.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bremmel_fuzz
{

namespace
{

// Applies to each wait separately, so a client sending in small pieces can keep a connection open
// for longer than this.
const int kWaitMs = 5000;

// Runs as an exit handler, where an escaping exception would end in std::terminate. An abort()
// skips exit handlers, so the folder stays after a failed property.
void removeScratch()
{
    try
    {
        Poco::File(scratchFolder()).remove(true);
    }
    catch (const std::exception&)
    {}
}

// An interrupted poll starts again with the full timeout. A hang-up or error also counts as
// readable, and the caller's next socket call then reports it.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;)
    {
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        return rc > 0;
    }
}

} // namespace

const std::string& scratchFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors would.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bremmel-fuzz-XXXXXX";
        // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer.
        if (!::mkdtemp(&pattern[0]))
        {
            std::perror("mkdtemp");
            std::abort();
        }
        auto* made = new std::string(pattern);
        std::atexit(removeScratch);
        return made;
    }();
    return *folder;
}

void setUpLibrary()
{
    static const bool done = [] {
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        const std::string folder = scratchFolder() + "/app";
        Poco::File(folder).createDirectories();
        config->setAppFilesPath(std::wstring(folder.begin(), folder.end()));
        config->setProxyServerCheckEnabled(false);
        require(bm_transfers::CSingleton<bm_transfers::CCurlInitializer>::getInstance()->initialize(),
                "libcurl initialises");
        return true;
    }();
    (void)done;
}

void require(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "Property failed: %s\n", what);
        std::abort();
    }
}

// The port is left at 0, so the system picks a free one and getsockname reads it back; fuzzers
// running side by side do not collide.
LoopbackPeer::LoopbackPeer()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(m_listenFd >= 0, "a listening socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    require(::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_listenFd, 16) == 0 &&
                ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
            "listening on 127.0.0.1");
    m_port = ntohs(address.sin_port);
}

LoopbackPeer::~LoopbackPeer()
{
    // The thread uses m_listenFd and must end before it is closed. Destroying a joinable
    // std::thread would also terminate the process.
    finish();
    ::close(m_listenFd);
}

std::string LoopbackPeer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void LoopbackPeer::serveOnce(std::string reply)
{
    // Assigning to a thread that is still joinable would call std::terminate.
    finish();
    m_thread = std::thread([this, reply = std::move(reply)] { serve(reply); });
}

void LoopbackPeer::finish()
{
    if (m_thread.joinable())
        m_thread.join();
}

void LoopbackPeer::serve(const std::string& reply)
{
    if (!waitReadable(m_listenFd, kWaitMs))
        return;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // The request head first, so that the reply is an answer and not bytes that came too early.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && waitReadable(fd, kWaitMs))
    {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t done = 0;
    while (done < reply.size())
    {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error return instead of a SIGPIPE that kills the fuzzer.
        const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Read until the client closes: closing with unread bytes would reset the connection under it.
    while (waitReadable(fd, kWaitMs))
    {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
    }
    ::close(fd);
}

} // namespace bremmel_fuzz
