/*
 * Builds the proxy login window in code and passes what the user typed to a dialog object. OK
 * sends the user name and password through the delegate to ProxyAuthWindowCallback, closes the
 * window and then reports the close; Cancel and the close button report the close alone. The OK
 * button is enabled just while the user name is not empty, checked once after loading and again on
 * each change. The window, its fields and its buttons are created in loadWindow, which has to run
 * before windowDidLoad.
 */
#include "bm-mac/Bremmel-CEF/Native/ProxyAuthenticationDialogController.h"

#include "bm-mac/Bremmel-CEF/Native/CProxyAuthDialog.h"

namespace bremmel
{

void ProxyAuthWindowCallback::authDataEntered(const std::string& user, const std::string& password)
{
    // Without a dialog object the credentials are dropped silently.
    if (pWindowImpl)
        pWindowImpl->onAuthDataEntered(user, password);
}

void ProxyAuthWindowCallback::onClose()
{
    if (pWindowImpl)
        pWindowImpl->onAfterCloseDialog();
}

ProxyAuthenticationDialogController::ProxyAuthenticationDialogController()
    : macos_shim::WindowController("ProxyAuthWindow")
{}

ProxyAuthenticationDialogController::~ProxyAuthenticationDialogController()
{
    // The window may outlive its controller (the dialog keeps it): nothing of it may reach back here.
    if (!proxyAuthWindow)
        return;
    // Another object's delegate is left alone; only this controller's own registration is
    // withdrawn.
    if (proxyAuthWindow->delegate() == this)
        proxyAuthWindow->setDelegate(nullptr);
    for (const std::shared_ptr<macos_shim::Button>& button : proxyAuthWindow->buttons())
        button->setAction(nullptr);
    // The user name field's action captures this, just as the buttons' actions do.
    for (const std::shared_ptr<macos_shim::TextField>& field : proxyAuthWindow->textFields())
        field->setAction(nullptr);
}

std::shared_ptr<macos_shim::Window> ProxyAuthenticationDialogController::loadWindow()
{
    // The nib's content: layout and texts.
    auto window = std::make_shared<macos_shim::FormWindow>("Proxy Authentication Required");
    auto user = std::make_shared<macos_shim::TextField>("usernameText", false);
    auto password = std::make_shared<macos_shim::TextField>("passwordText", true);
    // The password field gets no such action, because an empty password does not disable OK.
    user->setAction([this] { onUsernameTextChange(); });
    window->addTextField(user);
    window->addTextField(password);
    auto ok = std::make_shared<macos_shim::Button>("okButton", macos_shim::Button::Type::Push, "OK");
    auto cancel = std::make_shared<macos_shim::Button>("cancelButton", macos_shim::Button::Type::Push, "Cancel");
    ok->setAction([this] { okClick(); });
    cancel->setAction([this] { cancelClick(); });
    window->addButton(ok);
    window->addButton(cancel);
    // These outlets do not own their controls; they stay valid as long as the window holds the
    // fields and buttons.
    usernameText = user.get();
    passwordText = password.get();
    okButton = ok.get();
    // windowDidLoad dereferences proxyAuthWindow unchecked, so it must be stored before loading
    // ends.
    proxyAuthWindow = window;
    return window;
}

void ProxyAuthenticationDialogController::windowDidLoad()
{
    proxyAuthWindow->setDelegate(this);
    proxyAuthWindow->center();
    // Nothing typed yet: there is no user name to confirm.
    if (okButton && usernameText)
        okButton->setEnabled(!usernameText->stringValue().empty());
}

void ProxyAuthenticationDialogController::okClick()
{
    // With no delegate there is nobody to take the credentials, so OK does nothing and the window
    // stays open.
    if (!delegate)
        return;
    // The credentials go out before onClose, so the dialog object already has them when it handles
    // the close.
    delegate->authDataEntered(usernameText ? usernameText->stringValue() : std::string(),
                              passwordText ? passwordText->stringValue() : std::string());
    if (proxyAuthWindow)
        proxyAuthWindow->close();
    delegate->onClose();
}

void ProxyAuthenticationDialogController::cancelClick()
{
    if (proxyAuthWindow)
        proxyAuthWindow->close();
    // Unlike OK, Cancel closes the window even without a delegate.
    if (delegate)
        delegate->onClose();
}

void ProxyAuthenticationDialogController::onUsernameTextChange()
{
    // The text is not trimmed: a single blank counts as a user name and enables OK.
    if (okButton && usernameText)
        okButton->setEnabled(!usernameText->stringValue().empty());
}

bool ProxyAuthenticationDialogController::windowShouldClose(macos_shim::Window&)
{
    // Reports the close as Cancel does, sending no credentials; the answer true then lets the
    // window close.
    if (delegate)
        delegate->onClose();
    return true;
}

} // namespace bremmel
