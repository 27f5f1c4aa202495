#pragma once

#include <string>

namespace porting
{

// The system-wide proxy setting as one text. Kept for the platform's interface; proxies are found
// through the proxy discoverer instead.
class IProxyConfiguration
{
public:
    virtual ~IProxyConfiguration() = default;

    virtual bool isProxyConfigured() = 0;
    virtual void getProxyString(std::string& proxy) = 0;

    // A new platform object owned by the caller, or null when memory is short.
    static IProxyConfiguration* create();
};

} // namespace porting
