#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bremmel_test
{

// What a scripted peer does on one accepted connection, step by step. When the steps run out the peer
// closes its side cleanly (FIN) and drains until the client closes too.
class PeerScript
{
public:
    // Reads up to and including the blank line that ends a request head.
    PeerScript& readHead();
    // Reads the body that the last head announced with Content-Length (nothing without one).
    PeerScript& readBody();
    // readHead() then readBody().
    PeerScript& readRequest();
    // Reads exactly count bytes, at most piece bytes at a time with pauseMs between reads (a slow reader
    // makes the client's sends partial). piece 0 means as much as has arrived.
    PeerScript& readBytes(std::size_t count, std::size_t piece = 0, int pauseMs = 0);
    // Writes these bytes (all of them, however many writes it takes).
    PeerScript& send(const std::string& bytes);
    // Writes the bytes split at the given offsets, pausing pauseMs after each piece.
    PeerScript& sendSplit(const std::string& bytes, const std::vector<std::size_t>& splits, int pauseMs = 50);
    PeerScript& pause(int ms);
    // Half-closes (FIN) and waits, reading, for the client to close. Ends the script.
    PeerScript& close();
    // Closes abortively (RST). Ends the script.
    PeerScript& reset();
    // Keeps the connection open, reading whatever comes, until the client closes it or the peer stops.
    PeerScript& holdOpen();

    struct Step
    {
        enum Kind
        {
            ReadHead,
            ReadBody,
            ReadBytes,
            Send,
            Pause,
            Close,
            Reset,
            HoldOpen
        };
        Kind kind;
        std::string bytes;
        std::size_t count = 0;
        std::size_t piece = 0;
        int pauseMs = 0;
    };
    const std::vector<Step>& steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

// A raw socket peer on 127.0.0.1 that plays one script per accepted connection (in accept order, each on
// its own thread) and records every byte it received. Optionally speaks TLS with a given certificate.
// The destructor stops every wait and joins every thread. m_mutex guards the connection records.
class ScriptedPeer
{
public:
    struct Options
    {
        // Server certificate and key (PEM); both empty for plain TCP.
        std::string certFile;
        std::string keyFile;
        // With TLS: offer HTTP/2 in ALPN and pick it whenever the client offers it too.
        bool preferHttp2 = false;
        // SO_RCVBUF of accepted connections; 0 keeps the system's.
        int receiveBufferBytes = 0;
    };

    ScriptedPeer();
    explicit ScriptedPeer(const Options& options);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // The script of the next connection in accept order. Give scripts before the connections arrive.
    void onConnection(const PeerScript& script);
    // The script of every connection beyond those given by onConnection() (by default: close at once).
    void onFurtherConnections(const PeerScript& script);

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" (https with a certificate) followed by pathEtc.
    std::string url(const std::string& pathEtc = "/") const;

    // Connections accepted so far.
    std::size_t connectionCount() const;
    // Bytes received on connection index so far (empty for an unknown index).
    std::string received(std::size_t index = 0) const;
    // Whether the TLS handshake of connection index completed.
    bool handshakeDone(std::size_t index = 0) const;
    // The protocol ALPN settled on for connection index ("" when none).
    std::string negotiatedProtocol(std::size_t index = 0) const;
    // Waits until count connections have finished their scripts; answers whether they did in time.
    bool waitForFinished(std::size_t count, int timeoutMs = 10000) const;

private:
    struct Connection;

    void acceptLoop();
    void runConnection(Connection& connection, const PeerScript& script);

    Options m_options;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::uint16_t m_port = 0;
    void* m_sslContext = nullptr;

    std::vector<PeerScript> m_scripts;
    PeerScript m_furtherScript;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

} // namespace bremmel_test
