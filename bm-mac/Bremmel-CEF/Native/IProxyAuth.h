#pragma once

#include <string>

namespace bremmel
{

// Finds credentials for a proxy that asks for them: the user's saved passwords first, then a small
// modal window.
class IProxyAuth
{
public:
    virtual ~IProxyAuth() = default;
    // A new platform object, owned by the caller.
    static IProxyAuth* create();
    // True when user and password hold credentials to use. Both are in-out: they keep what the
    // caller passed unless new credentials were obtained. window and realm are not used on macOS.
    virtual bool getCredentialsWithUi(const void* window, const std::string& realm, const std::string& host,
                                      std::string& user, std::string& password) = 0;
};

} // namespace bremmel
