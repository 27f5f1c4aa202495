/*
 * Builds a fresh clear-data window each time initModal runs, tying a controller to a callback
 * object that points back to this dialog.
 */
#include "bm-mac/Bremmel-CEF/Native/CClearAppDataWindowMac.h"

#include "bm-mac/Bremmel-CEF/Native/ClearAppDataWindowController.h"

namespace bremmel
{

IClearAppDataWindow* IClearAppDataWindow::Create(ICallback* callback, INativeUiDataHolder* parent)
{
    return new CClearAppDataWindowMac(callback, parent);
}

CClearAppDataWindowMac::CClearAppDataWindowMac(ICallback* callback, INativeUiDataHolder* parent)
    : CClearAppDataWindowBase(callback), CDialogBaseMac(parent)
{}

CClearAppDataWindowMac::~CClearAppDataWindowMac() = default;

std::shared_ptr<macos_shim::Window> CClearAppDataWindowMac::initModal()
{
    // The old controller goes first, because its delegate points at the callback object the next
    // line destroys.
    m_controller.reset();
    m_windowCallback.reset(new WindowCallback);
    m_windowCallback->pWindowImpl = this;
    m_controller.reset(new ClearAppDataWindowController);
    // Set before showWindow, so the delegate is in place when the window opens.
    m_controller->delegate = m_windowCallback.get();
    m_controller->showWindow();
    return m_controller->clearWindow;
}

} // namespace bremmel
