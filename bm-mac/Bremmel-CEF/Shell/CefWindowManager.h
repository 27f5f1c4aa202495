#pragma once

#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"
#include "shims/cef/CefViews.h"

#include <list>
#include <utility>

namespace bremmel
{

class AppWindow;
class IApplicationMenuCallback;

// Creates the windows the browser engine draws itself: the main window with its menu bar, and the
// pop-up windows the page opens. As the browser views' delegate it pairs each pop-up browser view the
// engine creates with the oldest pop-up window still waiting for one, and forgets a pop-up window when
// its browser ends. UI thread only.
class CefWindowManager : public CefBrowserViewDelegate
{
public:
    // Supplies the delegate of pop-up browser views.
    class ICallback
    {
    public:
        virtual ~ICallback() = default;
        // A new reference to the window manager, or null.
        virtual CefRefPtr<CefWindowManager> getWindowManagerPtr() = 0;
    };

    // Throws std::invalid_argument ("CefWindowManager") for a null callback. The callback must outlive
    // the manager.
    static CefRefPtr<CefWindowManager> Create(ICallback* callback);

    // The main window at the saved place and size, hidden until restored, with the menu bar reporting to
    // `menuCallback` and showing `browserView`; the engine window follows.
    CefRefPtr<AppWindow> CreateMain(const LocalSettings::WindowSettings& settings,
                                    CefRefPtr<CefBrowserView>& browserView, IApplicationMenuCallback* menuCallback);
    // An empty pop-up window at the requested place and size, centred and shown once its browser view
    // arrives (OnPopupBrowserViewCreated); no engine window exists until then.
    CefRefPtr<AppWindow> CreatePopup(const CefPopupFeatures& features);

    static LocalSettings::WindowSettings popupFeaturesToWindowSettings(const CefPopupFeatures& features);

    // CefBrowserViewDelegate
    CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView> browserView,
                                                                     const CefBrowserSettings& settings,
                                                                     CefRefPtr<CefClient> client,
                                                                     bool isDevtools) override;
    bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView> browserView, CefRefPtr<CefBrowserView> popupBrowserView,
                                   bool isDevtools) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowserView> browserView, CefRefPtr<CefBrowser> browser) override;

private:
    explicit CefWindowManager(ICallback* callback);
    ~CefWindowManager() override;

    ICallback* m_callback;
    std::list<CefRefPtr<AppWindow>> m_mainWindows;
    // Pop-up windows waiting for their browser view, oldest first.
    std::list<CefRefPtr<AppWindow>> m_waitingPopups;
    // Pop-up windows by their browser.
    std::list<std::pair<CefRefPtr<CefBrowser>, CefRefPtr<AppWindow>>> m_popupWindows;
    IMPLEMENT_REFCOUNTING(CefWindowManager);
};

} // namespace bremmel
