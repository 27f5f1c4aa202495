/*
 * Keeps an engine window and a browser view that may arrive in either order and joins them once
 * both are there. OnWindowCreated and SetBrowserView each store their half and call
 * AssignBrowserViewToAValidWindow if the other half is already present. The window, layout and
 * native handle live from OnWindowCreated to OnWindowDestroyed, and methods that use the window do
 * nothing while it is null. Most of the remaining delegate methods return fixed answers.
 */
#include "bm-mac/Bremmel-CEF/Shell/AppWindow.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Shell/RootWindowMenu.h"

namespace bremmel
{

namespace
{

// The id the browser view goes by in its window.
constexpr int browserViewId = 2;

} // namespace

AppWindow::AppWindow(const LocalSettings::WindowSettings& settings, const WindowDisplaySettings& displaySettings,
                     IApplicationMenuCallback* menuCallback)
    : m_settings(settings), m_displaySettings(displaySettings), m_menu(new RootWindowMenu(menuCallback))
{}

// Defined here because the unique_ptr member needs the complete RootWindowMenu type to delete it.
AppWindow::~AppWindow() = default;

void AppWindow::OnWindowCreated(CefRefPtr<CefWindow> window)
{
    if (!window)
        return;
    m_window = window;
    m_window->SetBounds(CefRect(static_cast<int>(m_settings.left), static_cast<int>(m_settings.top),
                                static_cast<int>(m_settings.width), static_cast<int>(m_settings.height)));
    m_window->SetTitle("Bremmel");

    // The default box layout stacks its children vertically. It is kept because the browser view's
    // flex is set on it later.
    m_layout = m_window->SetToBoxLayout(CefBoxLayoutSettings());

    // The menu bar takes index 0 and is added before the browser view, which is appended, so the
    // bar ends up on top.
    if (m_displaySettings.addMenuBar)
        if (CefRefPtr<CefPanel> menuPanel = m_menu->createMenu())
            m_window->AddChildViewAt(menuPanel.get(), 0);

    // Cached here, so GetWindowHandle does not have to ask the engine window.
    m_windowHandle = m_window->GetWindowHandle();

    if (m_browserView)
    {
        BM_APP_LOG_INFO("App Window: Got notification about window creation and have a valid browser view, "
                        "assigning it to a window");
        AssignBrowserViewToAValidWindow();
    }

    // Comes last, so that a browser view which is already known is in the window and can take the
    // focus.
    if (m_displaySettings.showWhenCreated)
        Restore();
}

void AppWindow::OnWindowDestroyed(CefRefPtr<CefWindow> window)
{
    // Only the window's side is dropped; the browser view stays referenced.
    m_window = nullptr;
    m_layout = nullptr;
    m_windowHandle = nullptr;
}

void AppWindow::SetBrowserView(CefRefPtr<CefBrowserView> browserView)
{
    if (!browserView)
    {
        BM_APP_LOG_WARNING("SetBrowserView"
                           << ": browser view is null");
        return;
    }
    m_browserView = browserView;
    // The id is set before the view is added to a window.
    m_browserView->SetID(browserViewId);
    if (m_window)
    {
        BM_APP_LOG_INFO("SetBrowserView: Windows is already created, assigning browser view to a window");
        AssignBrowserViewToAValidWindow();
    }
}

void AppWindow::AssignBrowserViewToAValidWindow()
{
    if (!m_window || !m_browserView)
    {
        BM_APP_LOG_WARNING("AssignBrowserViewToAValidWindow"
                           << ": Window or browser view is null");
        return;
    }
    m_window->AddChildView(m_browserView.get());
    // The page takes all the height the menu bar leaves.
    if (m_layout)
        m_layout->SetFlexForView(m_browserView.get(), 1);
    // Lays the window out at once with the new child and its flex.
    m_window->Layout();
}

void AppWindow::Restore()
{
    if (!m_window)
        return;
    m_window->Show();
    if (m_settings.maximized)
        m_window->Maximize();
    if (m_browserView)
        m_browserView->RequestFocus();
    // Only the saved width and height count here; centring replaces the saved left and top.
    if (m_displaySettings.centerOnSavedSize)
        m_window->CenterWindow(CefSize(static_cast<int>(m_settings.width), static_cast<int>(m_settings.height)));
}

void AppWindow::Close()
{
    if (m_window)
        m_window->Close();
}

void AppWindow::BringToTop() {}

void* AppWindow::GetWindowHandle()
{
    return m_windowHandle;
}

CefSize AppWindow::GetPreferredSize(CefRefPtr<CefView> view)
{
    return CefSize();
}

CefSize AppWindow::GetMinimumSize(CefRefPtr<CefView> view)
{
    return CefSize();
}

CefSize AppWindow::GetMaximumSize(CefRefPtr<CefView> view)
{
    return CefSize();
}

int AppWindow::GetHeightForWidth(CefRefPtr<CefView> view, int width)
{
    return 0;
}

CefRefPtr<CefWindow> AppWindow::GetParentWindow(CefRefPtr<CefWindow> window, bool* isMenu, bool* canActivateMenu)
{
    return nullptr;
}

bool AppWindow::IsFrameless(CefRefPtr<CefWindow> window)
{
    return false;
}

bool AppWindow::CanResize(CefRefPtr<CefWindow> window)
{
    return true;
}

bool AppWindow::CanMaximize(CefRefPtr<CefWindow> window)
{
    return true;
}

bool AppWindow::CanMinimize(CefRefPtr<CefWindow> window)
{
    return true;
}

bool AppWindow::CanClose(CefRefPtr<CefWindow> window)
{
    return true;
}

bool AppWindow::OnAccelerator(CefRefPtr<CefWindow> window, int commandId)
{
    return false;
}

bool AppWindow::OnKeyEvent(CefRefPtr<CefWindow> window, const CefKeyEvent& event)
{
    return false;
}

} // namespace bremmel
