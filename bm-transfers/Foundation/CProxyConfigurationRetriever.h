#pragma once

#include "bm-transfers/Foundation/CProxyConfigCache.h"

#include <memory>

namespace Poco
{
class URI;
}

namespace bm_transfers
{

class IProxyDiscoverer;

// Finds the proxy for a target through the platform's discoverer, asking it at most once per cache
// lifetime. No lock of its own: the global configuration serialises every use.
class CProxyConfigurationRetriever
{
public:
    // Over the platform's discoverer and the system clock.
    CProxyConfigurationRetriever();
    // Over a given discoverer and clock (an empty clock means the system clock).
    CProxyConfigurationRetriever(std::unique_ptr<IProxyDiscoverer> discoverer, CProxyConfigCache::Clock clock);
    ~CProxyConfigurationRetriever();
    CProxyConfigurationRetriever(const CProxyConfigurationRetriever&) = delete;
    CProxyConfigurationRetriever& operator=(const CProxyConfigurationRetriever&) = delete;

    // Whether a proxy applies to `target`; fills `config` from the cache or from discovery. An
    // exception of the discoverer passes on and nothing is cached then.
    bool retrieve(const Poco::URI& target, ProxyConfig& config);
    // The next retrieve() discovers again.
    void forgetCachedAnswer();

private:
    CProxyConfigCache m_cache;
    std::unique_ptr<IProxyDiscoverer> m_discoverer;
};

} // namespace bm_transfers
