/*
 * Looks for the proxy's credentials in the keychain and opens the dialog only when a matching item
 * exists but its password cannot be read. Without a matching item the result is false and no
 * window appears. The caller's user and password are written only on success, so false leaves them
 * as they were.
 */
#include "bm-mac/Bremmel-CEF/Native/CProxyAuthMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Native/CProxyAuthDialog.h"

#include "shims/macos/InternetPasswords.h"

#include <vector>

namespace bremmel
{

IProxyAuth* IProxyAuth::create()
{
    return new CProxyAuthMac;
}

bool CProxyAuthMac::getCredentialsWithUi(const void*, const std::string&, const std::string& host, std::string& user,
                                         std::string& password)
{
    namespace keychain = macos_shim::internet_passwords;
    std::vector<keychain::ItemAttributes> items;
    const int status = keychain::copyMatchingAll(items);
    if (status != keychain::kSuccess)
    {
        BM_APP_LOG_DEBUG("CProxyAuthMac::getCredentialsWithUi: no saved internet passwords (status " << status << ")");
        return false;
    }

    // What the keychain gives is handed out only when the whole walk succeeds.
    bool found = false;
    std::string foundUser;
    std::string foundPassword;
    for (const keychain::ItemAttributes& item : items)
    {
        // Either attribute may be absent, so the flags are tested before the texts. The host must
        // match exactly, including case: an item saved for "Proxy" is skipped when the host is
        // "proxy".
        if (!item.hasServer || !item.hasAccount || item.server != host)
            continue;
        std::uint32_t length = 0;
        void* data = nullptr;
        // Host and account narrow the search, together with the HTTPS protocol type; the null and
        // 0 arguments leave security domain, path and port open.
        const int read = keychain::findInternetPassword(host.c_str(), nullptr, item.account.c_str(), nullptr, 0,
                                                        keychain::kProtocolTypeHTTPS, keychain::kAuthenticationTypeAny,
                                                        &length, &data);
        if (read != keychain::kSuccess)
        {
            BM_APP_LOG_INFO("CProxyAuthMac::getCredentialsWithUi: the saved password for the proxy cannot be read "
                            "(status "
                            << read << "), asking the user");
            // The first unreadable match ends the walk: what earlier matches gave is dropped and
            // the dialog alone decides the result.
            return askUser(user, password);
        }
        foundUser = item.account;
        // Exactly the stored bytes: a password may hold zero bytes and need not end in one.
        if (data)
            foundPassword.assign(static_cast<const char*>(data), length);
        else
            foundPassword.clear();
        // The bytes have been copied above, so the buffer can go now. Releasing it in each round
        // keeps a further match from leaking it.
        keychain::freeContent(data);
        found = true;
    }
    // The last match wins: with readable items for the accounts a and then b, the caller gets b
    // and its password.
    if (found)
    {
        user = foundUser;
        password = foundPassword;
    }
    return found;
}

bool CProxyAuthMac::askUser(std::string& user, std::string& password)
{
    CProxyAuthDialog dialog;
    // The confirmed flag is set only by onAuthDataEntered, so a window closed in another way gives
    // false whatever ShowModal returned.
    if (!dialog.ShowModal() || !dialog.isConfirmed())
        return false;
    dialog.getCredentials(user, password);
    return true;
}

} // namespace bremmel
