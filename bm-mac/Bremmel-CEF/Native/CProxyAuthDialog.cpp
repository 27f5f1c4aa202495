/*
 * Connects the dialog base's modal run to the credentials window. Each run gets a new callback and
 * controller from initModal, and the callback points back here so that the entered texts can reach
 * onAuthDataEntered. The stored texts outlast a run and may also come from setCredentials, so only
 * isConfirmed tells whether the user entered them in the last one.
 */
#include "bm-mac/Bremmel-CEF/Native/CProxyAuthDialog.h"

#include "bm-mac/Bremmel-CEF/Native/ProxyAuthenticationDialogController.h"

namespace bremmel
{

CProxyAuthDialog::CProxyAuthDialog() : CDialogBaseMac(nullptr) {}

CProxyAuthDialog::~CProxyAuthDialog() = default;

void CProxyAuthDialog::setCredentials(const std::string& user, const std::string& password)
{
    m_user = user;
    m_password = password;
}

void CProxyAuthDialog::getCredentials(std::string& user, std::string& password) const
{
    user = m_user;
    password = m_password;
}

bool CProxyAuthDialog::isConfirmed() const
{
    return m_confirmed;
}

void CProxyAuthDialog::onAuthDataEntered(const std::string& user, const std::string& password)
{
    setCredentials(user, password);
    m_confirmed = true;
}

void* CProxyAuthDialog::GetWindowHandle()
{
    return nullptr;
}

std::shared_ptr<macos_shim::Window> CProxyAuthDialog::initModal()
{
    // Cleared first, so a cancelled run does not report the OK of an earlier one.
    m_confirmed = false;
    // The old controller must go before its callback is replaced, since its delegate points to
    // that callback.
    m_controller.reset();
    m_windowCallback.reset(new ProxyAuthWindowCallback);
    m_windowCallback->pWindowImpl = this;
    m_controller.reset(new ProxyAuthenticationDialogController);
    m_controller->delegate = m_windowCallback.get();
    m_controller->showWindow();
    return m_controller->proxyAuthWindow;
}

} // namespace bremmel
