/*
 * Runs an HTTP or HTTPS server that answers from a route table and can misbehave on request. For
 * an incoming request the factory takes the scripted fault, if there is one, and passes it to a
 * handler, which calls Impl::handle(). That records the request, applies delays and drops, runs
 * the matching route unless the fault sets a status, and sends the reply whole, chunked or cut
 * off. The same object signs upload and download paths with a secret and checks them by computing
 * the signature again. start() and stop() may be called repeatedly; routes and faults belong to
 * the service and not to a single run.
 */
#include "tools/fake-service/FakeService.h"

#include "tools/fake-service/ObjectRoutes.h"
#include "tools/fake-service/PercentCoding.h"
#include "tools/fake-service/RestApiRoutes.h"
#include "tools/fake-service/ServiceExchange.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/RandomStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <Poco/String.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>

namespace fake_service
{

// Keeps the Poco server types and the state shared with request threads out of the public header.
// Handlers hold references to it, so it must outlive the server's threads, which stop() sees to.
class FakeService::Impl
{
public:
    // A first secret is set here, so URLs can be signed before start() is called.
    explicit Impl(FakeService& owner) : m_owner(owner) { rotateSecret(); }

    void rotateSecret()
    {
        // The random bytes are read before the lock is taken, so the lock covers just the hashing
        // and the swap.
        Poco::RandomInputStream random;
        char bytes[16];
        random.read(bytes, sizeof(bytes));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_secret = ServiceState::md5Hex(std::string(bytes, sizeof(bytes)));
    }
    // Returns a copy, since another thread may replace the secret as soon as the lock is released.
    std::string secret() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_secret;
    }

    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                const std::optional<Fault>& fault, bool refusedContinue);

    FakeService& m_owner;
    Options m_options;
    unsigned short m_port = 0;
    // Declared before m_server so that it is destroyed after it: the server runs its connections
    // on this pool's threads.
    std::unique_ptr<Poco::ThreadPool> m_pool;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;

    // m_mutex guards the secret, the stopping flag and the release count; m_stopped wakes delayed replies
    // at stop and at releaseDelays().
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    // A count and not a flag: a pause ends when the count has moved since it began, so nothing has
    // to be reset for later pauses.
    unsigned m_releases = 0;
    std::string m_secret;
};

namespace
{

class RequestHandler : public Poco::Net::HTTPRequestHandler
{
public:
    // The fault is carried along from the factory, so the script is asked once per request.
    RequestHandler(FakeService::Impl& impl, std::optional<Fault> fault, bool refusedContinue)
        : m_impl(impl), m_fault(std::move(fault)), m_refusedContinue(refusedContinue)
    {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        m_impl.handle(request, response, m_fault, m_refusedContinue);
    }

private:
    FakeService::Impl& m_impl;
    std::optional<Fault> m_fault;
    bool m_refusedContinue;
};

// Takes the request's fault before Poco answers "100 Continue": a scripted status refuses the body.
class RequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    RequestHandlerFactory(FakeService& owner, FakeService::Impl& impl) : m_owner(owner), m_impl(impl) {}
    // Poco calls this once the request head is read, and deletes the returned handler after use.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override
    {
        const std::string& target = request.getURI();
        // Faults are looked up without the query: "/a/b?x=1" is taken as "/a/b". With no '?'
        // find() gives npos, and substr() then keeps the whole target.
        std::optional<Fault> fault = m_owner.faults().take(request.getMethod(), target.substr(0, target.find('?')));
        bool refused = false;
        // Poco sends "100 Continue" only while the response status is still 200, so setting
        // another one here holds it back. With a delay the body is let in first, and the status
        // follows from handle() after the wait.
        if (fault && fault->status && request.getExpectContinue() && fault->delayMs == 0)
        {
            request.response().setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(*fault->status));
            refused = true;
        }
        return new RequestHandler(m_impl, std::move(fault), refused);
    }

private:
    FakeService& m_owner;
    FakeService::Impl& m_impl;
};

std::string reasonFor(int status)
{
    return Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
}

// A restart with HTTPS comes through here again; the flag keeps the process-wide setup to a single
// call, even from several threads.
void initializeSslOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

} // namespace

void FakeService::Impl::handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                               const std::optional<Fault>& fault, bool refusedContinue)
{
    // Copies what the routes need out of Poco's request, so they depend on ServiceRequest alone.
    // For "/a?b=1" the path is "/a" and the query "b=1"; without a '?' the query stays empty.
    ServiceRequest serviceRequest;
    serviceRequest.method = request.getMethod();
    serviceRequest.target = request.getURI();
    const std::size_t question = serviceRequest.target.find('?');
    serviceRequest.path = serviceRequest.target.substr(0, question);
    if (question != std::string::npos)
        serviceRequest.query = serviceRequest.target.substr(question + 1);
    serviceRequest.queryValues = parseQuery(serviceRequest.query);
    for (const auto& header : request)
        serviceRequest.headers.emplace_back(header.first, header.second);
    serviceRequest.service = &m_owner;

    RecordedRequest recorded;
    recorded.method = serviceRequest.method;
    recorded.target = serviceRequest.target;
    recorded.version = request.getVersion();
    recorded.headers = serviceRequest.headers;
    // A client refused its "100 Continue" need not send the body, so reading here could block
    // until the timeout.
    if (!refusedContinue)
    {
        std::ostringstream body;
        Poco::StreamCopier::copyStream64(request.stream(), body);
        serviceRequest.body = body.str();
        recorded.body = serviceRequest.body;
        recorded.bodySize = serviceRequest.body.size();
    }
    // Comes before the checks and faults below, so a request that is cut short, delayed or dropped
    // still shows up in the recorder.
    m_owner.recorder().record(std::move(recorded));
    // A body cut short (the client went away) is never acted on, as no real server would.
    if (!refusedContinue && request.hasContentLength() &&
        request.getContentLength64() != static_cast<Poco::Int64>(serviceRequest.body.size()))
    {
        response.setKeepAlive(false);
        return;
    }

    // The wait precedes the other effects, so a delay can be combined with a drop or a status.
    // pause() returns false only when the service is stopping, and then the request ends without a
    // reply.
    if (fault && fault->delayMs > 0 && !m_owner.pause(fault->delayMs))
    {
        response.setKeepAlive(false);
        return;
    }

    // Detaching takes the connection away from Poco, so the client sees it close without a single
    // byte of an answer.
    if (fault && fault->drop)
    {
        response.setKeepAlive(false);
        Poco::Net::StreamSocket socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
        // Closed here, on the handler's thread, as below.
        socket.close();
        return;
    }

    ServiceReply reply;
    // A scripted status replaces the route altogether: its handler does not run and the stored
    // state stays as it was. Other faults let the route do its work and alter just the reply.
    if (fault && fault->status)
    {
        if (fault->body)
            reply.setBytes(*fault->status, *fault->body, "application/json");
        else
            reply.setError(*fault->status, "bremmel.service.fake.ScriptedFault", "scripted fault");
    }
    else
    {
        std::map<std::string, std::string> params;
        RouteTable::Handler handler = m_owner.routes().find(serviceRequest.method, serviceRequest.path, params);
        if (handler)
        {
            serviceRequest.params = std::move(params);
            // Whatever standard exception a handler throws, such as from a failed at() lookup,
            // becomes a 500 reply instead of leaving this thread's call.
            try
            {
                handler(serviceRequest, reply);
            }
            catch (const std::exception& e)
            {
                reply.setError(500, "bremmel.service.InternalErrorException", e.what());
            }
        }
        else if (m_owner.routes().hasPath(serviceRequest.path))
        {
            reply.setError(405, "bremmel.service.MethodNotAllowedException", "method not allowed");
        }
        else
        {
            reply.setError(404, "bremmel.service.NotFoundException", "no such resource");
        }
        if (fault)
            FaultScript::apply(*fault, reply);
    }

    const std::string body = reply.wireBody();
    // The client may still send the body it was refused. On a connection kept open those bytes
    // would be read as the next request.
    if (refusedContinue)
        response.setKeepAlive(false);

    if (fault && (fault->closeAfterBytes || fault->truncate))
    {
        // Written by hand because the length announced must be that of the full body while fewer
        // bytes follow, which is how a client notices the cut.
        std::string raw = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonFor(reply.status) + "\r\n";
        raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        raw += "Content-Type: " + reply.contentType + "\r\n";
        for (const auto& header : reply.headers)
            raw += header.first + ": " + header.second + "\r\n";
        raw += "\r\n";
        // A truncated reply keeps its head and half its body; with no body to cut, half its head.
        const std::size_t cut = !fault->truncate ? *fault->closeAfterBytes
                                : body.empty()   ? raw.size() / 2
                                                 : raw.size() + body.size() / 2;
        // With a head of 100 bytes and a body of 40, a truncated reply is cut at 100 + 40 / 2 =
        // 120 bytes. closeAfterBytes counts from the start of the head, so 10 ends within the
        // status line.
        raw += body;
        // The smaller of the two sizes is used because resize() would otherwise pad a short reply
        // with zero bytes.
        raw.resize(std::min(raw.size(), cut));
        response.setKeepAlive(false);
        Poco::Net::StreamSocket socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).detachSocket();
        // sendBytes() may take just part of the data, hence the loop. A client that hangs up in
        // the meantime raises a Poco exception, which is ignored since the connection is closed
        // next in either case.
        try
        {
            std::size_t sent = 0;
            while (sent < raw.size())
            {
                const int n = socket.sendBytes(raw.data() + sent, static_cast<int>(raw.size() - sent));
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            socket.shutdown();
        }
        catch (const Poco::Exception&)
        {}
        // Closed here, on the thread that wrote to it: left to the last reference, the descriptor may be
        // closed by the server's accepting thread, ordered only by Poco's reference count, which
        // ThreadSanitizer cannot see.
        socket.close();
        return;
    }

    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    for (const auto& header : reply.headers)
        response.set(header.first, header.second);
    // Set after the loop, so reply.contentType wins over a Content-Type among the headers.
    response.setContentType(reply.contentType);
    if (fault && fault->chunked)
    {
        response.setChunkedTransferEncoding(true);
        std::ostream& out = response.send();
        // Several chunks, so that a reader must join them.
        const std::size_t piece = std::max<std::size_t>(1, body.size() / 3 + 1);
        // A body of 10 bytes gives pieces of 10 / 3 + 1 = 4 bytes, sent as 4, 4 and 2. The flush
        // makes each piece a chunk of its own; without it Poco's buffer would join small ones. An
        // empty body skips the loop.
        for (std::size_t offset = 0; offset < body.size(); offset += piece)
        {
            out.write(body.data() + offset, static_cast<std::streamsize>(std::min(piece, body.size() - offset)));
            out.flush();
        }
        return;
    }
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    response.sendBuffer(body.data(), body.size());
}

// Routes are added once here, so they are still there after a stop and a new start.
FakeService::FakeService() : m_impl(std::make_unique<Impl>(*this))
{
    addRestApiRoutes(*this);
    addObjectRoutes(*this);
}

// The handlers use this object's members, so the server has to be down before those are destroyed.
FakeService::~FakeService()
{
    stop();
}

void FakeService::start(const Options& options)
{
    // A running server is taken down first, so calling start() again is a restart. If a later step
    // throws, m_server is still null and isRunning() says false.
    stop();
    m_impl->m_options = options;
    Poco::Net::SocketAddress address(options.host, options.port);
    std::unique_ptr<Poco::Net::ServerSocket> socket;
    if (options.https)
    {
        initializeSslOnce();
        // VERIFY_NONE means that clients are not asked for a certificate.
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, options.privateKeyFile, options.certificateFile,
                                   "", Poco::Net::Context::VERIFY_NONE);
        socket = std::make_unique<Poco::Net::SecureServerSocket>(context);
    }
    else
    {
        socket = std::make_unique<Poco::Net::ServerSocket>();
    }
    // Not shared with another listener of the same port (Poco's default would let a second double
    // bind it too and take a share of the connections): a port in use fails the start.
    socket->bind(address, true, false);
    socket->listen(64);
    // Read back after binding, since port 0 in the options lets the system choose a free one.
    m_impl->m_port = socket->address().port();

    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(64);
    params->setMaxQueued(128);
    params->setKeepAlive(true);
    // Timespan takes seconds and microseconds: an idle connection is kept for 10 seconds, and
    // other waits on a client end after 60.
    params->setKeepAliveTimeout(Poco::Timespan(10, 0));
    params->setTimeout(Poco::Timespan(60, 0));
    params->setServerName("fake-service");
    {
        // Reset before the server starts, or after an earlier stop() the first delayed request
        // would be given up at once.
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_stopping = false;
    }
    m_impl->m_pool = std::make_unique<Poco::ThreadPool>(2, 66);
    // Poco's sockets are handles to a shared, counted implementation, so the server keeps the
    // listener, TLS included, after the local pointer is gone. The server also takes ownership of
    // the factory.
    m_impl->m_server = std::make_unique<Poco::Net::HTTPServer>(new RequestHandlerFactory(*this, *m_impl),
                                                               *m_impl->m_pool, *socket, params);
    m_impl->m_server->start();
}

// Delayed handlers are woken before the joins, which would otherwise last as long as the longest
// scripted delay. stopAll(true) aborts open connections, and joinAll() waits until no thread can
// touch this object any more. Without a server the call does nothing.
void FakeService::stop()
{
    if (!m_impl->m_server)
        return;
    {
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        m_impl->m_stopping = true;
    }
    m_impl->m_stopped.notify_all();
    m_impl->m_server->stopAll(true);
    m_impl->m_pool->joinAll();
    m_impl->m_server.reset();
    m_impl->m_pool.reset();
}

bool FakeService::isRunning() const
{
    return m_impl->m_server != nullptr;
}

// Zero until the first successful start; after a stop it keeps the last value.
unsigned short FakeService::port() const
{
    return m_impl->m_port;
}

std::string FakeService::baseUrl() const
{
    std::string host = m_impl->m_options.host;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return std::string(m_impl->m_options.https ? "https" : "http") + "://" + host + ":" + std::to_string(port());
}

void FakeService::setFault(const std::string& method, const std::string& path, const Fault& fault)
{
    m_faults.set(method, path, fault);
}

namespace
{

// A Host header's value, "host" or "host:port" with a DNS name, an IPv4 address or a bracketed IPv6
// address; anything else (user info, paths, spaces, line breaks) is refused, since it would end up in
// the URLs handed out.
bool usableHost(const std::string& host)
{
    if (host.empty() || host.size() > 300)
        return false;
    std::size_t end = 0;
    if (host[0] == '[')
    {
        end = host.find(']');
        // The first character outside the address set must be the closing bracket itself, and "[]"
        // is refused. For "[::1]:8080" the bracket is at 4, so end becomes 5, the position of the
        // port's colon.
        if (end == std::string::npos || end == 1 || host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != end)
            return false;
        ++end;
    }
    else
    {
        end = host.find(':');
        if (end == std::string::npos)
            end = host.size();
        if (end == 0)
            return false;
        for (std::size_t i = 0; i < end; ++i)
        {
            const char c = host[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~')
                return false;
        }
    }
    if (end == host.size())
        return true;
    // end is within the text here, so substr() cannot throw. Digits and length are tested before
    // std::stoul, which keeps it from throwing as well: 65535 passes, while 70000 and a bare
    // "host:" fail.
    const std::string port = host.substr(end + 1);
    return host[end] == ':' && !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) <= 65535;
}

} // namespace

// Builds on the Host header so that a URL leads back by the name the client used, and falls back
// to baseUrl() when that header is unusable. X-Forwarded-Proto replaces the scheme only if it says
// http or https, in any letter case.
std::string FakeService::originOf(const ServiceRequest& request) const
{
    const std::string host = request.header("Host");
    if (!usableHost(host))
        return baseUrl();
    std::string scheme = m_impl->m_options.https ? "https" : "http";
    const std::string forwarded = Poco::toLower(request.header("X-Forwarded-Proto"));
    if (forwarded == "http" || forwarded == "https")
        scheme = forwarded;
    return scheme + "://" + host;
}

// The path must already be percent-encoded, as it goes into both the URL and the signature
// unchanged.
std::string FakeService::signedUrl(const ServiceRequest& request, const std::string& path) const
{
    return originOf(request) + path + "?" + signQuery(path);
}

// Only the secret and the path are hashed, so a URL stays valid whichever host name or scheme it
// is reached by.
std::string FakeService::signQuery(const std::string& path) const
{
    return "signature=" + ServiceState::md5Hex(m_impl->secret() + path);
}

bool FakeService::signatureValid(const ServiceRequest& request) const
{
    auto it = request.queryValues.find("signature");
    // No list of issued URLs is kept: the signature is computed anew from the current secret and
    // the request's path and compared with the one sent.
    return it != request.queryValues.end() && it->second == ServiceState::md5Hex(m_impl->secret() + request.path);
}

// URLs signed so far stop matching because signatureValid() now hashes with another secret. Those
// signed from here on work as usual.
void FakeService::invalidateSignedUrls()
{
    m_impl->rotateSecret();
}

bool FakeService::pause(unsigned ms)
{
    std::unique_lock<std::mutex> lock(m_impl->m_mutex);
    // Noted under the lock before waiting, so only a release that comes after this point ends the
    // pause. The condition also guards against spurious wakeups. A pause that runs out or is
    // released returns true.
    const unsigned releases = m_impl->m_releases;
    m_impl->m_stopped.wait_for(lock, std::chrono::milliseconds(ms),
                               [&] { return m_impl->m_stopping || m_impl->m_releases != releases; });
    return !m_impl->m_stopping;
}

void FakeService::releaseDelays()
{
    {
        // Changed under the lock, so a thread that has just tested the condition but is not yet
        // asleep cannot miss the wakeup.
        std::lock_guard<std::mutex> lock(m_impl->m_mutex);
        ++m_impl->m_releases;
    }
    m_impl->m_stopped.notify_all();
}

} // namespace fake_service

#if defined(__SANITIZE_THREAD__)
// Poco is not built for ThreadSanitizer, so the reference counts that order the teardown of the HTTP
// server's connections against stopAll() are invisible to it. These reports come from inside Poco's
// server alone; the last is its accepting loop letting go of a connection's socket after the handler
// that took the socket over (a scripted cut-off reply) is done with it.
extern "C" const char* __tsan_default_suppressions()
{
    // The ThreadSanitizer runtime calls this function by its fixed name and reads one suppression
    // per line, so an added entry needs its own "race:" and line feed.
    return "race:Poco::Delegate<Poco::Net::HTTPServerConnection\n"
           "race:Poco::Net::HTTPServerConnection::~HTTPServerConnection\n"
           "race:Poco::Net::TCPServer::run\n";
}
#endif
