#pragma once

#include "bm-mac/Bremmel-CEF/Native/CDialogBaseMac.h"

#include <memory>
#include <string>

namespace bremmel
{

class ProxyAuthWindowCallback;
class ProxyAuthenticationDialogController;

// The modal window that asks the user for a proxy's credentials, from the nib "ProxyAuthWindow".
class CProxyAuthDialog : public CDialogBaseMac
{
public:
    CProxyAuthDialog();
    ~CProxyAuthDialog() override;

    void setCredentials(const std::string& user, const std::string& password);
    void getCredentials(std::string& user, std::string& password) const;
    // Whether the user confirmed with OK in the last run.
    bool isConfirmed() const;
    // The window's OK: keeps the texts and marks the dialog confirmed.
    void onAuthDataEntered(const std::string& user, const std::string& password);

    // Null on macOS.
    void* GetWindowHandle() override;

protected:
    std::shared_ptr<macos_shim::Window> initModal() override;

private:
    std::string m_user;
    std::string m_password;
    bool m_confirmed = false;
    // The window's callback object and its controller; the controller goes first.
    std::unique_ptr<ProxyAuthWindowCallback> m_windowCallback;
    std::unique_ptr<ProxyAuthenticationDialogController> m_controller;
};

} // namespace bremmel
