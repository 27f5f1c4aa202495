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

private:
    // Null when libproxy could not make one; discover() then answers false.
    pxProxyFactory_* m_factory = nullptr;
};

} // namespace bm_transfers
