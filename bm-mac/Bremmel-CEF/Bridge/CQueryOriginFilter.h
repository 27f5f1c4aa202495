#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace bremmel
{

class AppGlobalSettings;

// Which documents may use the page bridges: those of the web application's own origin (scheme, host
// and port of its address) and the local pages the application ships, matched whole. Any other frame,
// an embedded page or a window the page opened elsewhere, has its queries refused. Nothing is allowed
// until the application's addresses are set.
class CQueryOriginFilter
{
public:
    static CQueryOriginFilter* getInstance();

    // `appUrl` may be empty (then only the local pages pass); `localPages` are file URLs.
    void setAllowed(const std::string& appUrl, const std::vector<std::string>& localPages);
    // The web application's address (base URL and app path) and the file URLs of the loading and error
    // pages, from the application's settings.
    void setAllowedFrom(const AppGlobalSettings& settings);
    bool isAllowed(const std::string& frameUrl) const;

    // "scheme://host:port" of an address, for log lines that must not carry its path or query; empty
    // when it has no host.
    static std::string originOf(const std::string& url);

private:
    // m_mutex guards both members.
    mutable std::mutex m_mutex;
    std::string m_appOrigin;
    std::vector<std::string> m_localPages;
};

} // namespace bremmel
