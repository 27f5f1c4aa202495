/*
 * Builds main and pop-up windows and matches pop-ups with their browsers in two steps.
 * CreatePopup() queues a window without a view; when the engine reports the view,
 * OnPopupBrowserViewCreated() takes the front of that queue, shows the view in it and files the
 * window under its browser. OnBrowserDestroyed() later removes that entry. Matching is by order
 * alone, so windows must be queued in the order their views arrive.
 */
#include "bm-mac/Bremmel-CEF/Shell/CefWindowManager.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Shell/AppWindow.h"
#include "shims/cef/CefBrowser.h"

#include <stdexcept>

namespace bremmel
{

CefRefPtr<CefWindowManager> CefWindowManager::Create(ICallback* callback)
{
    if (!callback)
        throw std::invalid_argument("CefWindowManager");
    return new CefWindowManager(callback);
}

CefWindowManager::CefWindowManager(ICallback* callback) : m_callback(callback) {}

CefWindowManager::~CefWindowManager() = default;

CefRefPtr<AppWindow> CefWindowManager::CreateMain(const LocalSettings::WindowSettings& settings,
                                                  CefRefPtr<CefBrowserView>& browserView,
                                                  IApplicationMenuCallback* menuCallback)
{
    // Stays hidden until the application restores it after the first page load.
    AppWindow::WindowDisplaySettings display;
    display.showWhenCreated = false;
    display.centerOnSavedSize = false;
    display.addMenuBar = true;
    CefRefPtr<AppWindow> window = new AppWindow(settings, display, menuCallback);
    // The view is attached before the engine window is created, here and for pop-ups, so the
    // window has its content from the start.
    window->SetBrowserView(browserView);
    m_mainWindows.push_back(window);
    CefWindow::CreateTopLevelWindow(window.get());
    return window;
}

// Position is copied as given, while width and height are each taken only when set and positive. A
// request with width 800 and no height gives 800 by the default height; a width of 0 keeps the
// default width.
LocalSettings::WindowSettings CefWindowManager::popupFeaturesToWindowSettings(const CefPopupFeatures& features)
{
    LocalSettings::WindowSettings settings;
    settings.top = features.y;
    settings.left = features.x;
    // A page that names no size gets the default window size rather than an empty window.
    if (features.widthSet && features.width > 0)
        settings.width = features.width;
    if (features.heightSet && features.height > 0)
        settings.height = features.height;
    settings.maximized = false;
    return settings;
}

CefRefPtr<AppWindow> CefWindowManager::CreatePopup(const CefPopupFeatures& features)
{
    AppWindow::WindowDisplaySettings display;
    display.showWhenCreated = true;
    display.centerOnSavedSize = true;
    display.addMenuBar = false;
    CefRefPtr<AppWindow> window = new AppWindow(popupFeaturesToWindowSettings(features), display, nullptr);
    m_waitingPopups.push_back(window);
    BM_APP_LOG_INFO("Successfully created new empty popup window");
    return window;
}

CefRefPtr<CefBrowserViewDelegate>
CefWindowManager::GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView> browserView,
                                                 const CefBrowserSettings& settings, CefRefPtr<CefClient> client,
                                                 bool isDevtools)
{
    // Pop-up views get the same manager as delegate, so a pop-up opened from a pop-up is paired
    // here too.
    return m_callback->getWindowManagerPtr().get();
}

bool CefWindowManager::OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView,
                                                 CefRefPtr<CefBrowserView> popupBrowserView, bool isDevtools)
{
    BM_APP_LOG_INFO("Got notification about successful popup browser view creation");
    // Each early return of false comes before any list is changed, so a waiting window stays
    // queued. False also tells the engine that the view was not placed, and it then makes a
    // default window for it.
    if (!popupBrowserView)
    {
        BM_APP_LOG_WARNING("OnPopupBrowserViewCreated called with browser view set to null");
        return false;
    }
    CefRefPtr<CefBrowser> browser = popupBrowserView->GetBrowser();
    if (!browser)
    {
        BM_APP_LOG_WARNING("OnPopupBrowserViewCreated called with browser set to null");
        return false;
    }
    if (m_waitingPopups.empty())
    {
        BM_APP_LOG_WARNING("OnPopupBrowserViewCreated: created popup windows list is empty");
        return false;
    }
    // The local reference keeps the window alive through the moves between lists.
    CefRefPtr<AppWindow> window = m_waitingPopups.front();
    window->SetBrowserView(popupBrowserView);
    CefWindow::CreateTopLevelWindow(window.get());
    m_popupWindows.emplace_back(browser, window);
    m_waitingPopups.pop_front();
    BM_APP_LOG_INFO("Configured popup window with a new browser view");
    return true;
}

// Also called for the main browser, whose view shares this delegate; it is not in the pop-up list,
// so the search ends in the log line below.
void CefWindowManager::OnBrowserDestroyed(CefRefPtr<CefBrowserView> browserView, CefRefPtr<CefBrowser> browser)
{
    BM_APP_LOG_INFO("Got notification about browser destruction, try to find whether we have a window assosiated "
                    "with it");
    for (auto it = m_popupWindows.begin(); it != m_popupWindows.end(); ++it)
    {
        // IsSame() compares browser identity, as two references to one browser need not be the
        // same pointer. A null browser matches nothing.
        if (browser && it->first->IsSame(browser))
        {
            BM_APP_LOG_TRACE("Removing saved popup window");
            // Erasing invalidates the iterator, so the loop must end here.
            m_popupWindows.erase(it);
            return;
        }
    }
    BM_APP_LOG_INFO("Failed to find a window assosiated with a browser view");
}

} // namespace bremmel
