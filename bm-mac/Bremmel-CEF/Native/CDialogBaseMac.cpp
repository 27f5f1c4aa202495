#include "bm-mac/Bremmel-CEF/Native/CDialogBaseMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"

#include "shims/macos/Application.h"
#include "shims/macos/Dispatch.h"
#include "shims/macos/Window.h"

namespace bremmel
{

CDialogBaseMac::CDialogBaseMac(INativeUiDataHolder* parent)
    : m_parent(parent), m_alive(std::make_shared<CDialogBaseMac*>(this))
{}

CDialogBaseMac::~CDialogBaseMac() = default;

bool CDialogBaseMac::ShowModal()
{
    m_window = initModal();
    // A local hold: the dialog may be asked for another window, or be destroyed, while its loop runs.
    const std::shared_ptr<macos_shim::Window> window = m_window;
    if (!window)
    {
        BM_APP_LOG_ERROR("CDialogBaseMac::ShowModal: the dialog has no window to show");
        return false;
    }
    macos_shim::Application::shared().runModalForWindow(*window);
    return true;
}

void CDialogBaseMac::HideDialog() {}

void CDialogBaseMac::CloseDialog()
{
    // Only the main thread destroys dialogs and runs the post, so the look at `alive` there cannot race.
    const std::weak_ptr<CDialogBaseMac*> alive = m_alive;
    macos_shim::dispatchAsyncMain([alive] {
        if (const std::shared_ptr<CDialogBaseMac*> dialog = alive.lock())
            (*dialog)->closeKeptWindow();
        else
            BM_APP_LOG_DEBUG("CDialogBaseMac::CloseDialog: the dialog is gone, nothing to close");
    });
}

void CDialogBaseMac::ShowHiddenDialog() {}

void CDialogBaseMac::onAfterCloseDialog()
{
    if (m_window)
        macos_shim::Application::shared().stopModalForWindow(*m_window);
}

INativeUiDataHolder* CDialogBaseMac::parent() const
{
    return m_parent;
}

void CDialogBaseMac::closeKeptWindow()
{
    const std::shared_ptr<macos_shim::Window> window = m_window;
    if (!window)
        return;
    window->close();
    // This window's loop only: a close that arrives while another dialog runs modally over this
    // one, or after this one's loop ended, must not end that other dialog's loop.
    macos_shim::Application::shared().stopModalForWindow(*window);
}

} // namespace bremmel
