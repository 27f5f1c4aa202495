#pragma once

#include "Porting/IProxyConfiguration.h"

namespace porting
{

// Reports no proxy and an empty proxy text.
class CProxyConfigurationMac : public IProxyConfiguration
{
public:
    bool isProxyConfigured() override;
    void getProxyString(std::string& proxy) override;
};

} // namespace porting
