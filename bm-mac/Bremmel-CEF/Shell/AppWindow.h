#pragma once

#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"
#include "bm-mac/Bremmel-CEF/Native/INativeUiDataHolder.h"
#include "shims/cef/CefViews.h"

#include <memory>

namespace bremmel
{

class IApplicationMenuCallback;
class RootWindowMenu;

// One engine-drawn window: the delegate of its CefWindow, which lays out an optional menu bar above
// the browser view. The browser view may come before or after the engine window exists; it is put in
// the window once both do. UI thread only.
class AppWindow : public CefWindowDelegate, public INativeUiDataHolder
{
public:
    // How the window appears once the engine has created it.
    struct WindowDisplaySettings
    {
        bool showWhenCreated = false;
        // Centre the window with the saved width and height when it is restored.
        bool centerOnSavedSize = false;
        bool addMenuBar = false;
    };

    // `menuCallback` (may be null, not owned) hears the menu bar's commands.
    AppWindow(const LocalSettings::WindowSettings& settings, const WindowDisplaySettings& displaySettings,
              IApplicationMenuCallback* menuCallback);
    ~AppWindow() override;

    void SetBrowserView(CefRefPtr<CefBrowserView> browserView);
    void AssignBrowserViewToAValidWindow();
    // Shows the window, maximised when the settings say so, focuses the browser view, and centres the
    // window when the display settings ask for it.
    void Restore();
    // Closes the engine window.
    void Close();
    void BringToTop();

    // INativeUiDataHolder: the native window, null until the engine window exists and after it is gone.
    void* GetWindowHandle() override;

    // The engine window, or null.
    CefRefPtr<CefWindow> GetWindow() const { return m_window; }

    // CefWindowDelegate
    void OnWindowCreated(CefRefPtr<CefWindow> window) override;
    void OnWindowDestroyed(CefRefPtr<CefWindow> window) override;
    CefSize GetPreferredSize(CefRefPtr<CefView> view) override;
    CefSize GetMinimumSize(CefRefPtr<CefView> view) override;
    CefSize GetMaximumSize(CefRefPtr<CefView> view) override;
    int GetHeightForWidth(CefRefPtr<CefView> view, int width) override;
    CefRefPtr<CefWindow> GetParentWindow(CefRefPtr<CefWindow> window, bool* isMenu, bool* canActivateMenu) override;
    bool IsFrameless(CefRefPtr<CefWindow> window) override;
    bool CanResize(CefRefPtr<CefWindow> window) override;
    bool CanMaximize(CefRefPtr<CefWindow> window) override;
    bool CanMinimize(CefRefPtr<CefWindow> window) override;
    bool CanClose(CefRefPtr<CefWindow> window) override;
    bool OnAccelerator(CefRefPtr<CefWindow> window, int commandId) override;
    bool OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event) override;

private:
    LocalSettings::WindowSettings m_settings;
    WindowDisplaySettings m_displaySettings;
    std::unique_ptr<RootWindowMenu> m_menu;
    CefRefPtr<CefWindow> m_window;
    CefRefPtr<CefBoxLayout> m_layout;
    CefRefPtr<CefBrowserView> m_browserView;
    void* m_windowHandle = nullptr;
    IMPLEMENT_REFCOUNTING(AppWindow);
};

} // namespace bremmel
