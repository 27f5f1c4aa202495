/*
 * Hands out a stateless proxy configuration whose answers are constants; no system setting is
 * consulted.
 */
#include "Porting/CProxyConfigurationMac.h"

#include <new>

namespace porting
{

IProxyConfiguration* IProxyConfiguration::create()
{
    return new (std::nothrow) CProxyConfigurationMac;
}

bool CProxyConfigurationMac::isProxyConfigured()
{
    return false;
}

void CProxyConfigurationMac::getProxyString(std::string& proxy)
{
    proxy.clear();
}

} // namespace porting
