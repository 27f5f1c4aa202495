#pragma once

#include "tools/fake-service/FaultScript.h"
#include "tools/fake-service/RequestRecorder.h"
#include "tools/fake-service/RouteTable.h"
#include "tools/fake-service/ServiceState.h"

#include <memory>
#include <string>

namespace fake_service
{

struct ServiceRequest;

// The service double: the service's REST API, the pre-signed upload, part, object and manifest URLs it
// hands out (all pointing back at itself, at the origin each request reached it at), scripted faults and a recorder of
// every request. Runs on Poco's HTTP server with a thread pool of its own, on 127.0.0.1 unless told otherwise; port 0
// takes an ephemeral port. HTTPS with a certificate and key file given in the options. Where and how the double
// listens.
struct FakeServiceOptions
{
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    bool https = false;
    std::string certificateFile; // PEM, for https
    std::string privateKeyFile;  // PEM, for https
};

class FakeService
{
public:
    using Options = FakeServiceOptions;

    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Starts serving; throws Poco's exception when the socket cannot be opened.
    void start(const Options& options);
    void start() { start(Options()); }
    // Stops accepting, aborts open connections and delayed replies, joins every server thread.
    void stop();
    bool isRunning() const;

    unsigned short port() const;
    // "http://127.0.0.1:<port>" (or https): the REST base URL, and the origin of the URLs handed out to
    // a request without a usable Host header.
    std::string baseUrl() const;

    ServiceState& state() { return m_state; }
    RouteTable& routes() { return m_routes; }
    FaultScript& faults() { return m_faults; }
    RequestRecorder& recorder() { return m_recorder; }

    // Shorthand for faults().set(...).
    void setFault(const std::string& method, const std::string& path, const Fault& fault);

    // The origin a request reached the double at, "scheme://host[:port]", from its Host header (and the
    // X-Forwarded-Proto of a proxy that ends TLS), so that a client behind a proxy is sent back through
    // it; baseUrl() when the request names no usable host.
    std::string originOf(const ServiceRequest& request) const;
    // A pre-signed URL of this path (encoded, without query) at the request's origin.
    std::string signedUrl(const ServiceRequest& request, const std::string& path) const;
    // The query that makes a URL of this path (encoded, without query) valid: "signature=...".
    std::string signQuery(const std::string& path) const;
    bool signatureValid(const ServiceRequest& request) const;
    // Every URL handed out so far answers 403 from now on (as when they expire).
    void invalidateSignedUrls();

    // Waits up to ms, or less when the double stops or releaseDelays() is called; false when it stopped.
    bool pause(unsigned ms);
    // Ends every scripted delay now under way; those replies go on as scripted.
    void releaseDelays();

    class Impl;

private:
    ServiceState m_state;
    RouteTable m_routes;
    FaultScript m_faults;
    RequestRecorder m_recorder;
    std::unique_ptr<Impl> m_impl;
};

} // namespace fake_service
