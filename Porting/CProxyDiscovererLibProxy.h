#pragma once

#include "Porting/IProxyDiscoverer.h"

struct pxProxyFactory_;

namespace bm_transfers
{

// Proxy discovery through libproxy, configured from the environment only (http_proxy, https_proxy,
// no_proxy, ...). Used under its owner's lock; it has none of its own.
class CProxyDiscovererLibProxy : public IProxyDiscoverer
{
public:
    CProxyDiscovererLibProxy();
    ~CProxyDiscovererLibProxy() override;
    CProxyDiscovererLibProxy(const CProxyDiscovererLibProxy&) = delete;
    CProxyDiscovererLibProxy& operator=(const CProxyDiscovererLibProxy&) = delete;

    bool discover(const std::string& url, ProxyConfig& config) override;

    // Writes libproxy's configuration order into the process environment unless it is there already.
    // Writing the environment is unsafe while any other thread reads it (a getenv in libcurl's or
    // OpenSSL's start-up then crashes), so the platform library's start does it before the library
    // starts threads; a discoverer made later finds the value in place and writes nothing.
    static void prepareEnvironment();

private:
    // Null when libproxy could not make one; discover() then answers false.
    pxProxyFactory_* m_factory = nullptr;
};

} // namespace bm_transfers
