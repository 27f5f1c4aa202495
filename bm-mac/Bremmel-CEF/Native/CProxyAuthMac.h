#pragma once

#include "bm-mac/Bremmel-CEF/Native/IProxyAuth.h"

namespace bremmel
{

// Proxy credentials on macOS: the internet passwords of the user's keychain saved for the proxy's
// host, else what the user types into a modal window. Nothing is written to the keychain. Main
// thread only.
class CProxyAuthMac : public IProxyAuth
{
public:
    bool getCredentialsWithUi(const void* window, const std::string& realm, const std::string& host, std::string& user,
                              std::string& password) override;

private:
    // Runs the window; true with the typed credentials in user and password when the user confirmed.
    static bool askUser(std::string& user, std::string& password);
};

} // namespace bremmel
