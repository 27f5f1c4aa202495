#pragma once

#include <cstdint>
#include <string>
#include <thread>

namespace bremmel_fuzz
{

// A private folder of this process under the system's temporary folder, removed at exit.
const std::string& scratchFolder();

// The library as the fuzz targets use it: its log and application files in the scratch folder, no
// proxy lookup, libcurl initialised. Idempotent.
void setUpLibrary();

// Aborts with a message when a property does not hold, so that libFuzzer keeps the input.
void require(bool condition, const char* what);

// A peer on 127.0.0.1 that answers one connection at a time with bytes it is given: it waits for the
// request head, writes the reply, half-closes and reads until the client has closed. Every wait is
// bounded, so a client that never comes or never closes cannot hold a run.
class LoopbackPeer
{
public:
    LoopbackPeer();
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    // "http://127.0.0.1:<port>" followed by path.
    std::string url(const std::string& path) const;
    // Serves the next connection with reply, on a thread of its own.
    void serveOnce(std::string reply);
    // Waits until that connection has ended.
    void finish();

private:
    void serve(const std::string& reply);

    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace bremmel_fuzz
