#pragma once

#include "shims/macos/Window.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace bremmel
{

class CClearAppDataWindowBase;

// What the clear-data window's controller tells its delegate.
class ClearAppDataWindowDelegate
{
public:
    virtual ~ClearAppDataWindowDelegate() = default;
    // The user pressed OK with these kinds of data ticked (one number a kind); answers whether the
    // window may close.
    virtual bool dataTypesSelected(const std::vector<std::uint32_t>& types) = 0;
    // The window closed.
    virtual void onClose() = 0;
};

// Carries the window's events to its dialog object.
class WindowCallback : public ClearAppDataWindowDelegate
{
public:
    bool dataTypesSelected(const std::vector<std::uint32_t>& types) override;
    void onClose() override;

    // Not owned; null when there is no dialog object.
    CClearAppDataWindowBase* pWindowImpl = nullptr;
};

// The controller of the window from the nib "ClearAppDataWindow": four check boxes, OK and Cancel.
class ClearAppDataWindowController : public macos_shim::WindowController, public macos_shim::WindowDelegate
{
public:
    ClearAppDataWindowController();
    ~ClearAppDataWindowController() override;

    void okButtonClicked();
    void cancelButtonClicked();
    // The close button acts as Cancel.
    bool windowShouldClose(macos_shim::Window& window) override;

    // Outlets, set when the window loads. The delegate is not owned.
    std::shared_ptr<macos_shim::Window> clearWindow;
    ClearAppDataWindowDelegate* delegate = nullptr;
    macos_shim::Button* localDbCheck = nullptr;
    macos_shim::Button* webDataCheck = nullptr;
    macos_shim::Button* logFileCheck = nullptr;
    macos_shim::Button* localSettingsCheck = nullptr;

protected:
    std::shared_ptr<macos_shim::Window> loadWindow() override;
    void windowDidLoad() override;
};

} // namespace bremmel
