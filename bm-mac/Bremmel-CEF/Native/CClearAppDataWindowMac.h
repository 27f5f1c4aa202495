#pragma once

#include "bm-mac/Bremmel-CEF/Native/CClearAppDataWindowBase.h"
#include "bm-mac/Bremmel-CEF/Native/CDialogBaseMac.h"

#include <memory>

namespace bremmel
{

class ClearAppDataWindowController;
class WindowCallback;

// The clear-data window on macOS, from the nib "ClearAppDataWindow".
class CClearAppDataWindowMac : public CClearAppDataWindowBase, public CDialogBaseMac
{
public:
    CClearAppDataWindowMac(ICallback* callback, INativeUiDataHolder* parent);
    // Closes nothing.
    ~CClearAppDataWindowMac() override;

protected:
    std::shared_ptr<macos_shim::Window> initModal() override;

private:
    // The window's callback object and its controller; the controller goes first.
    std::unique_ptr<WindowCallback> m_windowCallback;
    std::unique_ptr<ClearAppDataWindowController> m_controller;
};

} // namespace bremmel
