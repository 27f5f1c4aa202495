#pragma once

#include <memory>
#include <string>

namespace bm_transfers
{

struct ProxyConfig;

// Finds the proxy that applies to a URL.
class IProxyDiscoverer
{
public:
    virtual ~IProxyDiscoverer() = default;

    // True when a proxy other than a direct connection applies to `url`; `config` then holds it.
    // A proxy entry that is no URI throws Poco::SyntaxException.
    virtual bool discover(const std::string& url, ProxyConfig& config) = 0;

    // A new platform discoverer.
    static std::unique_ptr<IProxyDiscoverer> create();
};

} // namespace bm_transfers
