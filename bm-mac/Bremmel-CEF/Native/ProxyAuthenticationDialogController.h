#pragma once

#include "shims/macos/TextField.h"
#include "shims/macos/Window.h"

#include <memory>
#include <string>

namespace bremmel
{

class CProxyAuthDialog;

// What the proxy credentials window's controller tells its delegate.
class ProxyAuthWindowDelegate
{
public:
    virtual ~ProxyAuthWindowDelegate() = default;
    // The user pressed OK with these texts (UTF-8).
    virtual void authDataEntered(const std::string& user, const std::string& password) = 0;
    // The window closed.
    virtual void onClose() = 0;
};

// Carries the window's events to its dialog object.
class ProxyAuthWindowCallback : public ProxyAuthWindowDelegate
{
public:
    void authDataEntered(const std::string& user, const std::string& password) override;
    void onClose() override;

    // Not owned; null when there is no dialog object.
    CProxyAuthDialog* pWindowImpl = nullptr;
};

// The controller of the window from the nib "ProxyAuthWindow": a user name and a password field, OK
// and Cancel. OK is enabled only while the user name is not empty.
class ProxyAuthenticationDialogController : public macos_shim::WindowController, public macos_shim::WindowDelegate
{
public:
    ProxyAuthenticationDialogController();
    ~ProxyAuthenticationDialogController() override;

    void okClick();
    void cancelClick();
    void onUsernameTextChange();
    // The close button acts as Cancel.
    bool windowShouldClose(macos_shim::Window& window) override;

    // Outlets, set when the window loads. The delegate is not owned.
    ProxyAuthWindowDelegate* delegate = nullptr;
    std::shared_ptr<macos_shim::FormWindow> proxyAuthWindow;
    macos_shim::TextField* usernameText = nullptr;
    macos_shim::TextField* passwordText = nullptr;
    macos_shim::Button* okButton = nullptr;

protected:
    std::shared_ptr<macos_shim::Window> loadWindow() override;
    void windowDidLoad() override;
};

} // namespace bremmel
