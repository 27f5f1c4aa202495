#pragma once

#include "bm-mac/Bremmel-CEF/Native/IWindowEventCatcher.h"
#include "bm-mac/Bremmel-CEF/Shell/IWebAppLifeCycleCallback.h"
#include "shims/cef/CefClient.h"

#include <Poco/AutoPtr.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CefMessageRouterBrowserSide;

namespace Poco
{
class Any;
namespace Util
{
class Timer;
class TimerTask;
} // namespace Util
} // namespace Poco

namespace bremmel
{
class AppGlobalSettings;
class CUserNotificationManager;
class DeferredActionsQueue;
class GlobalTransferProgressReporter;
class IAppLifecycleEventsHandler;
class IDragHandler;
class IGlobalProgressBar;
class IPlatformInit;
class IProgressBarBridge;
class IProxyAuth;
class IQueryHandler;
class ITransferProgressReporter;
class IWindow;
class JsReflectionHelper;
class LocalSettings;
struct DragData;
namespace messages
{
class CMessageHandlerRegistry;
}
} // namespace bremmel

// The browser client: the one CefClient of the browser process, shared by the main browser and the
// pop-ups the page opens. When the main browser exists it creates the transfer managers, registers the
// page bridges (one message router per bridge name) and loads the web application; it keeps the main
// frame on the application's addresses, shows the local error page when the application fails to load,
// runs navigations that wait for the application, hands over files from the system, stores the window's
// place and size, shows the page's dialogs natively and answers proxies that ask for credentials.
//
// Everything runs on the UI thread except CloseAllBrowsers (any thread, re-posts itself),
// GetAuthCredentials (a framework thread; it hands the dialog to the UI thread) and the close watchdog
// (its own timer thread; it only posts to the UI thread).
class BmCefHandler : public CefClient,
                     public CefLifeSpanHandler,
                     public CefRenderHandler,
                     public CefRequestHandler,
                     public CefDragHandler,
                     public CefJSDialogHandler,
                     public bremmel::IWebAppLifeCycleCallback,
                     public CefDisplayHandler,
                     public CefLoadHandler,
                     public CefContextMenuHandler,
                     public bremmel::IWindowEventCatcher::IEventHanlder
{
public:
    // What the client tells the application object.
    class IEventCallback
    {
    public:
        // The first page load of the process ended.
        virtual void onInitialPageLoad() = 0;
        // The page opens a pop-up with these features.
        virtual void onPopup(const CefPopupFeatures& features) = 0;
        // The application should quit (the page's renderer ended).
        virtual void onQuitRequest() = 0;

    protected:
        ~IEventCallback() = default;
    };

    // Makes the proxy-credentials dialog; the caller owns what it answers (null: no dialog).
    using ProxyAuthFactory = std::function<bremmel::IProxyAuth*()>;

    // `callback` is not owned and must outlive the client. Sets the process's instance.
    BmCefHandler(Poco::SharedPtr<bremmel::AppGlobalSettings>& globalSettings,
                 Poco::SharedPtr<bremmel::LocalSettings>& localSettings, IEventCallback* callback);
    BmCefHandler(const BmCefHandler&) = delete;
    BmCefHandler& operator=(const BmCefHandler&) = delete;

    // The process's client, or null before it exists and after it is gone.
    static BmCefHandler* GetInstance();

    // Whether the web application reported it is ready.
    bool isInitialized() const;
    // Closes every main browser; from any thread (re-posted to the UI thread).
    void CloseAllBrowsers(bool force);
    void navigateToSendFilesPage();
    void navigateToShareFilesPage();
    // Routes the web application to `address` (a path of the application), or keeps it until the
    // application is ready.
    void navigateToAddress(const std::string& address);
    // Local files handed to the application from outside, for the bridges that take drags.
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer);
    // Both not owned; they must outlive the bridge handlers. Kept until the handlers exist.
    void setProgressReporter(bremmel::GlobalTransferProgressReporter& reporter, bremmel::IGlobalProgressBar* bar);
    // A user notification was activated; the page gets a "notificationclick" event with `data`.
    void onNotificationActivation(const std::string& data);

    // How long the close watchdog waits for OnBeforeClose after DoClose (10 s); for tests.
    void setCloseTimeout(Poco::Timespan timeout);
    // Replaces the proxy dialog's maker (bremmel::IProxyAuth::create by default); for tests.
    void setProxyAuthFactory(ProxyAuthFactory factory);

    // CefClient
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

    // CefRequestHandler
    bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                            const CefString& host, int port, const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override;
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool userGesture, bool isRedirect) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;

    // CefLifeSpanHandler
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                       bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) override;

    // CefRenderHandler: the browser draws into its own window, so these do nothing.
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
    void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const std::vector<CefRect>& dirtyRects,
                 const void* buffer, int width, int height) override;
    void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;

    // CefJSDialogHandler: alerts and confirmations as native dialogs; prompts are the framework's.
    bool OnJSDialog(CefRefPtr<CefBrowser> browser, const CefString& originUrl, cef_jsdialog_type_t dialogType,
                    const CefString& messageText, const CefString& defaultPromptText,
                    CefRefPtr<CefJSDialogCallback> callback, bool& suppressMessage) override;

    // CefDragHandler: true refuses the drag.
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     cef_drag_operations_mask_t mask) override;

    // CefDisplayHandler
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;

    // CefLoadHandler
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // CefContextMenuHandler: the default menu without its view-source entry.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

    // bremmel::IWebAppLifeCycleCallback
    void onStartup() override;
    void onShutdown() override;

    // bremmel::IWindowEventCatcher::IEventHanlder
    void onResize(int width, int height, bool maximized) override;
    void onMove(int top, int left) override;

    // Fills `out` from the framework's drag data: files, an HTML fragment, or anything else.
    static void DragData_CefToBm(CefRefPtr<CefDragData> dragData, bremmel::DragData& out);

    // Reference counting (atomic; the object deletes itself at 0).
    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

protected:
    // Only the last Release destroys the client.
    ~BmCefHandler() override;

private:
    // An exception's text as the log shows it (a Poco exception's message with its name).
    static std::string exceptionText(const std::exception& e);

    // Adds a reference unless the count already reached 0 (the object is going).
    bool tryAddRef() const;

    void loadApp();
    void loadUrl(CefRefPtr<CefBrowser> browser, const std::string& url);
    void getAppUrl(std::string& out) const;
    void getAllowedNonAppUrls(std::vector<std::string>& out) const;
    bool ValidateUrlToBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request);
    void scheduleCloseTask();
    void onCloseTask(Poco::Util::TimerTask& task);
    void onCloseWatchdog();
    // A waiting action of the deferred queue: a navigation (type 0, an address) or nothing.
    void executeDeferredAction(int type, const Poco::Any& data);
    void navigateOrDefer(const std::string& address);
    void doShutdown();
    bool isMainBrowser(const CefRefPtr<CefBrowser>& browser) const;
    void retrieveuthCredentials(CefRefPtr<CefBrowser> browser, const std::string& host, const std::string& realm,
                                CefRefPtr<CefAuthCallback> callback);

    // The handler's optional interfaces, or null.
    static bremmel::IDragHandler* GetDragHandler(const Poco::SharedPtr<bremmel::IQueryHandler>& handler);
    static bremmel::IAppLifecycleEventsHandler*
    GetAppLifeCycleEventsHandler(const Poco::SharedPtr<bremmel::IQueryHandler>& handler);
    static bremmel::ITransferProgressReporter*
    GetTransferProgressReporter(const Poco::SharedPtr<bremmel::IQueryHandler>& handler);
    static bremmel::IProgressBarBridge* GetProgressBarBridge(const Poco::SharedPtr<bremmel::IQueryHandler>& handler);

    // UI thread only, unlocked: the browser lists, the flags, the routers, the deferred queue and what
    // OnAfterCreated and onStartup create.
    std::list<CefRefPtr<CefBrowser>> m_mainBrowsers;
    std::list<CefRefPtr<CefBrowser>> m_popupBrowsers;
    bool m_closing = false;
    std::atomic<bool> m_initialized{false};
    bool m_firstLoadDone = false;
    bremmel::messages::CMessageHandlerRegistry* m_messageHandlers = nullptr;
    std::list<CefRefPtr<CefMessageRouterBrowserSide>> m_routers;
    std::shared_ptr<bremmel::IPlatformInit> m_platformInit;
    // The watchdog task last scheduled; the timer runs it on its own thread.
    Poco::AutoPtr<Poco::Util::TimerTask> m_closeTask;
    std::unique_ptr<Poco::Util::Timer> m_closeTimer;
    Poco::Timespan m_closeTimeout;
    Poco::SharedPtr<bremmel::AppGlobalSettings> m_globalSettings;
    Poco::SharedPtr<bremmel::LocalSettings> m_localSettings;
    std::unique_ptr<bremmel::DeferredActionsQueue> m_deferredActions;
    std::unique_ptr<bremmel::IWindowEventCatcher> m_windowEventCatcher;
    std::unique_ptr<bremmel::IWindow> m_window;
    IEventCallback* m_eventCallback;
    bremmel::GlobalTransferProgressReporter* m_progressReporter = nullptr;
    bremmel::IGlobalProgressBar* m_progressBar = nullptr;
    std::unique_ptr<bremmel::CUserNotificationManager> m_notificationManager;
    std::unique_ptr<bremmel::JsReflectionHelper> m_pageEvents;

    // m_proxyLock guards the four proxy fields, which a framework thread reads beside the UI thread.
    // It is held only while they are read or written, never while the dialog is open.
    std::mutex m_proxyLock;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    std::string m_proxyRealm;
    int m_proxyReuseCount = 0;
    // m_proxyAuthFactory is set before the first request for credentials and read on the UI thread.
    ProxyAuthFactory m_proxyAuthFactory;

    mutable std::atomic<int> m_refCount{0};
};
