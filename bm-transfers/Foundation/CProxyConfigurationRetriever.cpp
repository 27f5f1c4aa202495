/*
 * Answers proxy lookups from the cache while it is fresh, and otherwise asks the discoverer and
 * stores what it said.
 */
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"

#include "Porting/IProxyDiscoverer.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/URI.h>

namespace bm_transfers
{

namespace
{

// The proxy's address for the log: scheme, host and port, never user information or a query.
std::string loggableProxy(const Poco::URI& uri)
{
    Poco::URI shown(uri);
    shown.setUserInfo("");
    shown.setQuery("");
    shown.setFragment("");
    return shown.toString();
}

} // namespace

CProxyConfigurationRetriever::CProxyConfigurationRetriever() : m_discoverer(IProxyDiscoverer::create()) {}

CProxyConfigurationRetriever::CProxyConfigurationRetriever(std::unique_ptr<IProxyDiscoverer> discoverer,
                                                           CProxyConfigCache::Clock clock)
    : m_cache(std::move(clock)), m_discoverer(std::move(discoverer))
{
}

CProxyConfigurationRetriever::~CProxyConfigurationRetriever() = default;

bool CProxyConfigurationRetriever::retrieve(const Poco::URI& target, ProxyConfig& config)
{
    bool found = false;
    // A hit overwrites the caller's credentials with the cached ones, so the owner has to forget
    // the answer when they change.
    if (m_cache.get(config, found))
        return found;

    // Without a discoverer the answer is simply no proxy.
    found = m_discoverer && m_discoverer->discover(target.toString(), config);
    if (found)
        BM_LOG_INFO("Proxy discoverer returned proxy url: " << loggableProxy(config.uri));
    else
        BM_LOG_INFO("Proxy discoverer returned no proxy url");

    // A negative answer is cached as well, so a machine without a proxy is not searched again for
    // each connection.
    m_cache.set(config, found);
    return found;
}

void CProxyConfigurationRetriever::forgetCachedAnswer()
{
    m_cache.invalidate();
}

} // namespace bm_transfers
