#include "Porting/CProxyDiscovererLibProxy.h"

#include "Porting/ProxyConfig.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <proxy.h>

#include <cstdlib>
#include <cstring>

namespace bm_transfers
{

namespace
{

const char kConfigOrder[] = "PX_CONFIG_ORDER";
const char kEnvironmentOnly[] = "config_envvar";

// Frees libproxy's answer however the caller leaves.
struct ProxyList
{
    explicit ProxyList(char** entries) : list(entries) {}
    ~ProxyList()
    {
        if (list)
            px_proxy_factory_free_proxies(list);
    }
    ProxyList(const ProxyList&) = delete;
    ProxyList& operator=(const ProxyList&) = delete;

    char** list;
};

// User information is percent-encoded in a URI; the proxy wants the plain text. A malformed escape
// is passed on as written.
std::string decodeUserInfoPart(const std::string& part)
{
    try
    {
        std::string plain;
        Poco::URI::decode(part, plain);
        return plain;
    }
    catch (const Poco::Exception&)
    {
        return part;
    }
}

// The environment is written when the library is loaded, while the process has one thread: a
// setenv racing another thread's getenv (the log's time zone, libcurl's start-up) can crash it.
// A process that never calls porting_init (a test, a tool) is covered too.
const struct EnvironmentAtLoad
{
    EnvironmentAtLoad() { CProxyDiscovererLibProxy::prepareEnvironment(); }
} environmentAtLoad;

} // namespace

std::unique_ptr<IProxyDiscoverer> IProxyDiscoverer::create()
{
    return std::unique_ptr<IProxyDiscoverer>(new CProxyDiscovererLibProxy);
}

void CProxyDiscovererLibProxy::prepareEnvironment()
{
    // libproxy takes its configuration from environment variables only. The environment is the
    // whole process's, so it is written only when it differs.
    const char* order = std::getenv(kConfigOrder);
    if (!order || std::strcmp(order, kEnvironmentOnly) != 0)
        setenv(kConfigOrder, kEnvironmentOnly, 1);
}

CProxyDiscovererLibProxy::CProxyDiscovererLibProxy()
{
    prepareEnvironment();
    m_factory = px_proxy_factory_new();
}

CProxyDiscovererLibProxy::~CProxyDiscovererLibProxy()
{
    if (m_factory)
        px_proxy_factory_free(m_factory);
}

bool CProxyDiscovererLibProxy::discover(const std::string& url, ProxyConfig& config)
{
    if (!m_factory)
        return false;
    ProxyList proxies(px_proxy_factory_get_proxies(m_factory, url.c_str()));
    if (!proxies.list || !proxies.list[0])
        return false;
    const std::string first = proxies.list[0];
    if (first == "direct://")
        return false;

    const Poco::URI entry(first);
    config.uri = entry;
    config.uri.setUserInfo("");

    const std::string& userInfo = entry.getUserInfo();
    if (!userInfo.empty())
    {
        const std::string::size_type colon = userInfo.find(':');
        if (colon == std::string::npos)
            config.userName = decodeUserInfoPart(userInfo);
        else
        {
            config.userName = decodeUserInfoPart(userInfo.substr(0, colon));
            config.password = decodeUserInfoPart(userInfo.substr(colon + 1));
        }
    }
    return true;
}

} // namespace bm_transfers
