#pragma once

#include "bm-mac/Bremmel-CEF/Native/INativeUiDataHolder.h"
#include "bm-mac/Bremmel-CEF/Shell/BmCefHandler.h"
#include "bm-mac/Bremmel-CEF/Shell/CefWindowManager.h"
#include "shims/cef/CefApp.h"
#include "shims/cef/CefMessageRouter.h"

#include <Poco/SharedPtr.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>

namespace bremmel
{

class AppGlobalSettings;
class AppWindow;
class GlobalTransferProgressReporter;
class IApplicationMenuCallback;
class IGlobalProgressBar;
class LocalSettings;

// The application object the framework is given in every process. In the browser process it makes the
// browser client and the main browser once the framework is ready, and owns the dock-tile progress bar
// and its progress reporter; in a renderer it gives the page one bridge function per bridge name. It is
// also the client's event sink, the main window's holder for dialogs, and the window manager's callback
// when the framework draws the windows itself.
class BremmelCefApp : public CefApp,
                      public CefBrowserProcessHandler,
                      public CefRenderProcessHandler,
                      public BmCefHandler::IEventCallback,
                      public INativeUiDataHolder,
                      public CefWindowManager::ICallback
{
public:
    // With `useCefWindows` the framework draws the windows (and a menu bar reporting to
    // `menuCallback`, not owned); otherwise the main browser gets a native window of its own.
    BremmelCefApp(Poco::SharedPtr<AppGlobalSettings>& globalSettings, Poco::SharedPtr<LocalSettings>& localSettings,
                  bool useCefWindows, IApplicationMenuCallback* menuCallback);
    ~BremmelCefApp() override;

    // After the message loop has ended and before the framework shuts down: lets go of the windows, the
    // bar, the reporter and the client.
    void shutdown();
    // The browser client, or null (before the framework is ready, in a renderer, after shutdown()).
    BmCefHandler* getCefHandler();
    // Quits the application: closes the main window, or every main browser with force. Any thread.
    void exit();
    void activate();

    // CefApp
    void OnBeforeCommandLineProcessing(const CefString& processType, CefRefPtr<CefCommandLine> commandLine) override;
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
    CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override;
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

    // CefBrowserProcessHandler
    void OnContextInitialized() override;

    // CefRenderProcessHandler
    void OnWebKitInitialized() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

    // BmCefHandler::IEventCallback
    void onInitialPageLoad() override;
    void onPopup(const CefPopupFeatures& features) override;
    void onQuitRequest() override;

    // CefWindowManager::ICallback
    CefRefPtr<CefWindowManager> getWindowManagerPtr() override;

    // INativeUiDataHolder: the framework-drawn main window's handle; null with native windows.
    void* GetWindowHandle() override;

private:
    void CreteBrowser(CefClient* client, std::string& url, CefBrowserSettings& settings);
    void CreteBrowserInCefWindow(CefClient* client, std::string& url, CefBrowserSettings& settings);
    void CreteBrowserInNativeWindow(CefClient* client, std::string& url, CefBrowserSettings& settings);
    void releaseOwned();

    std::list<CefRefPtr<CefMessageRouterRendererSide>> m_rendererRouters;
    Poco::SharedPtr<AppGlobalSettings> m_globalSettings;
    Poco::SharedPtr<LocalSettings> m_localSettings;
    // The client; the framework's browsers hold it. Read from any thread by exit().
    std::atomic<BmCefHandler*> m_cefHandler{nullptr};
    CefRefPtr<BmCefHandler> m_cefHandlerRef;
    CefRefPtr<AppWindow> m_mainWindow;
    bool m_useCefWindows;
    IApplicationMenuCallback* m_menuCallback;
    std::unique_ptr<GlobalTransferProgressReporter> m_progressReporter;
    IGlobalProgressBar* m_progressBar = nullptr;
    CefRefPtr<CefWindowManager> m_windowManager;

    IMPLEMENT_REFCOUNTING(BremmelCefApp);
};

} // namespace bremmel
