/*
 * Serves as the engine client for the main browsers and their pop-ups: it connects native handlers
 * to the page, filters navigation and runs the closing sequence. Creating a main browser fills the
 * handler registries, gives usable query handlers a message router and shared objects, and posts
 * the loading of the web application. When the application reports its start, startup hooks run
 * and navigation queued until then is replayed. DoClose arms a fallback timer; OnBeforeClose shuts
 * the handlers down before emptying the registries, and quits the message loop after the last main
 * browser.
 */
#include "bm-mac/Bremmel-CEF/Shell/BmCefHandler.h"

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/App/InitialFilesContainer.h"
#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"
#include "bm-mac/Bremmel-CEF/Bridge/BridgeGlobalObjects.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/FeatureInterfaceId.h"
#include "bm-mac/Bremmel-CEF/Bridge/GlobalTransferProgressReporter.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "bm-mac/Bremmel-CEF/Bridge/IAppLifecycleEventsHandler.h"
#include "bm-mac/Bremmel-CEF/Bridge/IDragHandler.h"
#include "bm-mac/Bremmel-CEF/Bridge/IProgressBarBridge.h"
#include "bm-mac/Bremmel-CEF/Bridge/IQueryHandler.h"
#include "bm-mac/Bremmel-CEF/Bridge/ITransferProgressReporter.h"
#include "bm-mac/Bremmel-CEF/Bridge/JsReflectionHelper.h"
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerRegistry.h"
#include "bm-mac/Bremmel-CEF/Native/IPlatformInit.h"
#include "bm-mac/Bremmel-CEF/Native/IWindow.h"
#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"
#include "bm-mac/Bremmel-CEF/Shell/CUserNotificationManager.h"
#include "bm-mac/Bremmel-CEF/Shell/DeferredActionsQueue.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "shims/cef/CefMessageRouter.h"
#include "shims/cef/CefTask.h"

#include <Poco/Any.h>
#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <Poco/Util/Timer.h>
#include <Poco/Util/TimerTaskAdapter.h>

#include <cstdio>
#include <exception>
#include <map>

using bremmel::CQueryHandlersRegistry;
using bremmel::IQueryHandler;

namespace
{

// Atomic because it is set and cleared by the client's constructor and destructor while other
// threads may read it through GetInstance.
std::atomic<BmCefHandler*> g_instance{nullptr};

// Ten seconds and zero microseconds: how long a close may take before the watchdog steps in,
// unless setCloseTimeout changes it.
const Poco::Timespan kDefaultCloseTimeout(10, 0);
// The wait between the creation of a main browser and the loading of the application's address.
const std::int64_t kLoadAppDelayMs = 500;

// An address as it may be logged: without user information, query and fragment, which may carry
// tokens and signatures.
std::string forLog(const std::string& url)
{
    // Query and fragment go first, so an "@" or "/" inside them cannot disturb the search for the
    // host below.
    std::string out = url.substr(0, url.find_first_of("?#"));
    const std::size_t authority = out.find("://");
    if (authority != std::string::npos)
    {
        const std::size_t hostStart = authority + 3;
        const std::size_t pathStart = out.find('/', hostStart);
        const std::size_t at = out.rfind('@', pathStart == std::string::npos ? std::string::npos : pathStart);
        if (at != std::string::npos && at >= hostStart && (pathStart == std::string::npos || at < pathStart))
            out.erase(hostStart, at + 1 - hostStart);
    }
    return out;
}

// The content of a single-quoted JavaScript string literal: the text stays one literal on one line.
std::string jsSingleQuotedContent(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Unsigned, so that bytes of UTF-8 sequences compare as 0x80 and above, not as negative
        // values that would pass the test for control characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c)
        {
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\'";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
            {
                char escaped[8];
                // Always two hex digits: byte 0x01 becomes \x01, so a digit that follows in the
                // text cannot be read as part of the escape.
                std::snprintf(escaped, sizeof(escaped), "\\x%02X", c);
                out += escaped;
            }
            // U+2028 and U+2029 end a line inside a script too.
            else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                      static_cast<unsigned char>(text[i + 2]) == 0xA9))
            {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two remaining bytes of the three-byte sequence; the loop's own
                // increment passes the first.
                i += 2;
            }
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

// The reference a posted watchdog task holds on the client. It is given back on the UI thread, where the
// task runs or is dropped at shutdown; a task dropped anywhere else keeps it, since the last release on
// the timer's own thread would have the client join that thread from itself.
struct WatchdogReference
{
    // Takes over a reference that the caller has already added; it does not add one itself.
    explicit WatchdogReference(BmCefHandler* held) : client(held) {}
    ~WatchdogReference()
    {
        if (CefCurrentlyOn(TID_UI))
            client->Release();
    }
    WatchdogReference(const WatchdogReference&) = delete;
    WatchdogReference& operator=(const WatchdogReference&) = delete;

    BmCefHandler* client;
};

// Asks a query handler for one of its optional interfaces. A null handler or an empty answer gives
// null, which callers read as "not supported". The Any must hold exactly a T*, since AnyCast
// throws on another type, even a pointer to a derived class.
template <class T> T* featureOf(Poco::SharedPtr<IQueryHandler> handler, bremmel::FeatureInterfaceId id)
{
    if (handler.isNull())
        return nullptr;
    Poco::Any feature = handler->GetFeatureIface(id);
    if (feature.empty())
        return nullptr;
    return Poco::AnyCast<T*>(feature);
}

// The registry's entries as they are now; a handler called while the loop runs may change the registry.
CQueryHandlersRegistry::HandlersMap registeredHandlers()
{
    return CQueryHandlersRegistry::getInstance()->getHandlers();
}

} // namespace

// The latest client constructed becomes the one GetInstance returns.
BmCefHandler::BmCefHandler(Poco::SharedPtr<bremmel::AppGlobalSettings>& globalSettings,
                           Poco::SharedPtr<bremmel::LocalSettings>& localSettings, IEventCallback* callback)
    : m_messageHandlers(bremmel::messages::CMessageHandlerRegistry::getInstance()),
      m_platformInit(bremmel::IPlatformInit::create()), m_closeTimer(new Poco::Util::Timer()),
      m_closeTimeout(kDefaultCloseTimeout), m_globalSettings(globalSettings), m_localSettings(localSettings),
      m_deferredActions(new bremmel::DeferredActionsQueue()), m_eventCallback(callback)
{
    g_instance = this;
}

BmCefHandler::~BmCefHandler()
{
    // compare_exchange_strong overwrites its first argument on failure, hence the local copy. The
    // global pointer is cleared only if it still names this object, so a newer client stays
    // registered.
    BmCefHandler* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    // The watchdog thread touches only the reference count; once the timer is joined nothing runs there.
    m_closeTimer.reset();
    // The catcher reports to this object: it goes first.
    m_windowEventCatcher.reset();
}

BmCefHandler* BmCefHandler::GetInstance()
{
    return g_instance.load();
}

void BmCefHandler::AddRef() const
{
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

bool BmCefHandler::Release() const
{
    // The count before the subtraction is compared with 1, so exactly one caller sees itself as
    // the last holder and deletes. The acquire and release ordering makes what other holders wrote
    // before letting go visible to the destructor.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        delete this;
        return true;
    }
    return false;
}

bool BmCefHandler::HasOneRef() const
{
    return m_refCount.load(std::memory_order_acquire) == 1;
}

bool BmCefHandler::HasAtLeastOneRef() const
{
    return m_refCount.load(std::memory_order_acquire) > 0;
}

std::string BmCefHandler::exceptionText(const std::exception& e)
{
    // For Poco exceptions what() gives only the name of the exception class; displayText() adds
    // the message.
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e))
        return poco->displayText();
    return e.what();
}

// Adds a reference only while the count is above zero, for callers that hold just a bare pointer.
// A plain AddRef could raise the count from 0 to 1 on an object whose deletion has already begun.
bool BmCefHandler::tryAddRef() const
{
    int count = m_refCount.load(std::memory_order_acquire);
    while (count > 0)
    {
        // A failed exchange reloads count, so the loop condition is tested again with the current
        // value.
        if (m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

bool BmCefHandler::isInitialized() const
{
    return m_initialized;
}

// Applies to watchdogs scheduled after this call; one that is already scheduled keeps its due
// time.
void BmCefHandler::setCloseTimeout(Poco::Timespan timeout)
{
    m_closeTimeout = timeout;
}

void BmCefHandler::setProxyAuthFactory(ProxyAuthFactory factory)
{
    m_proxyAuthFactory = std::move(factory);
}

// Looks for the browser with IsSame, not by comparing pointers. A null browser is never a main
// one, and neither is one that OnBeforeClose has already removed from the list.
bool BmCefHandler::isMainBrowser(const CefRefPtr<CefBrowser>& browser) const
{
    if (!browser)
        return false;
    for (const CefRefPtr<CefBrowser>& main : m_mainBrowsers)
        if (main->IsSame(browser))
            return true;
    return false;
}

bremmel::IDragHandler* BmCefHandler::GetDragHandler(const Poco::SharedPtr<IQueryHandler>& handler)
{
    return featureOf<bremmel::IDragHandler>(handler, bremmel::FEATURE_DRAG_HANDLER);
}

bremmel::IAppLifecycleEventsHandler*
BmCefHandler::GetAppLifeCycleEventsHandler(const Poco::SharedPtr<IQueryHandler>& handler)
{
    return featureOf<bremmel::IAppLifecycleEventsHandler>(handler, bremmel::FEATURE_APP_LIFECYCLE_EVENTS_HANDLER);
}

bremmel::ITransferProgressReporter*
BmCefHandler::GetTransferProgressReporter(const Poco::SharedPtr<IQueryHandler>& handler)
{
    return featureOf<bremmel::ITransferProgressReporter>(handler, bremmel::FEATURE_TRANSFER_PROGRESS_REPORTER);
}

bremmel::IProgressBarBridge* BmCefHandler::GetProgressBarBridge(const Poco::SharedPtr<IQueryHandler>& handler)
{
    return featureOf<bremmel::IProgressBarBridge>(handler, bremmel::FEATURE_PROGRESS_BAR_BRIDGE);
}

// ---- Creation of browsers and loading of the web application ----

void BmCefHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser)
{
    BM_APP_LOG_INFO("Browser instance created!");
    if (!browser)
        return;
    if (browser->IsPopup())
    {
        // Pop-ups are only remembered, so that OnBeforeClose can close them together with the main
        // browser.
        m_popupBrowsers.push_back(browser);
        BM_APP_LOG_INFO("Window created is a pop up window, skipping initialization");
        return;
    }
    // Listed before the try block: the browser stays known, and can be closed in order, even if
    // the set-up below throws halfway.
    m_mainBrowsers.push_back(browser);
    try
    {
        BM_APP_LOG_TRACE("Calling platform init");
        if (m_platformInit)
            m_platformInit->init();

        // The first reset destroys the old manager before the new one is constructed; a single
        // reset would construct the new one while the old one still exists.
        m_notificationManager.reset();
        m_notificationManager.reset(new bremmel::CUserNotificationManager(m_platformInit.get()));

        BM_APP_LOG_TRACE("Initializing message and query handlers");
        // The registries must be filled before the loops below, which give the shared objects only
        // to handlers registered by then.
        bremmel::messages::init();
        bremmel::HandlersInit::init(true);
        // The bridges answer only documents of the application's own origin and its local pages.
        bremmel::CQueryOriginFilter::getInstance()->setAllowedFrom(*m_globalSettings);

        BM_APP_LOG_TRACE("Creating upload manager");
        Poco::SharedPtr<bm_transfers::CUploadManager> uploadManager(new bm_transfers::CUploadManager());
        BM_APP_LOG_TRACE("Creating download manager");
        Poco::SharedPtr<bm_transfers::CDownloadManager> downloadManager(new bm_transfers::CDownloadManager());

        // One set of objects goes to both the query handlers and the message handlers, so they
        // work with the same transfer managers, browser and life cycle callback.
        bremmel::BridgeGlobalObjects objects;
        objects.browser = browser;
        objects.webAppLifeCycleCallback = this;
        objects.uploadManager = uploadManager;
        objects.downloadManager = downloadManager;
        objects.platformInit = m_platformInit;
        objects.userNotificationHandler = m_notificationManager->getUserNotificationHandler();

        CQueryHandlersRegistry::HandlersMap handlers = registeredHandlers();
        for (auto& entry : handlers)
        {
            const std::string& name = entry.first;
            BM_APP_LOG_TRACE("Registring query handler with CEF: " << name);
            CefMessageRouterConfig config;
            // The registry key doubles as the name of the JavaScript function through which the
            // page reaches this handler, so renaming a key changes what the page has to call.
            config.js_query_function = name;
            if (entry.second.isNull())
            {
                BM_APP_LOG_ERROR("OnAfterCreated"
                                 << ": handler for object " << name << " is NULL!");
                // One unusable entry costs only its own function; the other handlers are still
                // connected.
                continue;
            }
            CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
            if (!router)
            {
                BM_APP_LOG_ERROR("OnAfterCreated"
                                 << ": Failed to create router for object " << name);
                continue;
            }
            // The handler is appended to its router and given the global objects before the router
            // is listed, so messages forwarded through m_routers find it ready.
            router->AddHandler(entry.second.get(), false);
            entry.second->SetGlobalObjects(objects);
            m_routers.push_back(router);
        }

        // setProgressReporter may have run before there were handlers to receive the reporter.
        // Repeating it here hands the remembered pointers to those just registered.
        if (m_progressReporter && !handlers.empty())
            setProgressReporter(*m_progressReporter, m_progressBar);

        BM_APP_LOG_TRACE("Configuring message handlers with global objects ");
        if (m_messageHandlers)
            for (auto& handler : m_messageHandlers->getAllHandlers())
                if (handler)
                    handler->setGlobalObjects(objects);

        BM_APP_LOG_TRACE("Posting a task to load web app");
        // The counted pointer captured by the task keeps the client alive until loadApp has run.
        CefRefPtr<BmCefHandler> self(this);
        CefPostDelayedTask(
            TID_UI, [self] { self->loadApp(); }, kLoadAppDelayMs);

        BM_APP_LOG_TRACE("Creating window event catcher");
        CefRefPtr<CefBrowserHost> host = browser->GetHost();
        // Without a host, the event catcher and the window wrapper are created with a null view.
        void* view = host ? host->GetWindowHandle() : nullptr;
        // The old catcher is destroyed before the new one is created, so the two never report to
        // this client at the same time.
        m_windowEventCatcher.reset();
        m_windowEventCatcher.reset(bremmel::IWindowEventCatcher::create(view));
        m_windowEventCatcher->setEventHandler(this);
        m_notificationManager->setActivationCallback(
            [this](const std::string& data) { onNotificationActivation(data); });
        m_window.reset();
        m_window.reset(bremmel::IWindow::create(view));
        const bremmel::LocalSettings::WindowSettings& window = m_localSettings->getWindowSettings();
        // Only the saved position is applied here; the saved size is not.
        m_window->setPosition(static_cast<int>(window.left), static_cast<int>(window.top));
        m_window->disableOsTabbing();
    }
    catch (const std::exception& e)
    {
        // An exception skips all the set-up steps after the one that threw, but it does not reach
        // the engine.
        BM_APP_LOG_ERROR("OnAfterCreated"
                         << ": Exception: " << exceptionText(e));
    }
    BM_APP_LOG_INFO("Exit: "
                    << "OnAfterCreated");
}

void BmCefHandler::getAppUrl(std::string& out) const
{
    // An empty base address leaves the result empty, whatever the path is. Callers test for that
    // and treat it as having no application address.
    m_globalSettings->getAppBaseUrl(out);
    if (out.empty())
        return;
    std::string path;
    m_globalSettings->getAppPath(path);
    out += path;
}

void BmCefHandler::getAllowedNonAppUrls(std::vector<std::string>& out) const
{
    // The two local pages are turned into file URLs because they are compared with the address of
    // a request. Results are appended; what the vector already holds stays.
    std::string path;
    std::string url;
    m_globalSettings->getInitialHtmlPath(path);
    bremmel::url_encode::filePathToUrl(path, url);
    out.push_back(url);
    m_globalSettings->getErrorHtmlPath(path);
    bremmel::url_encode::filePathToUrl(path, url);
    out.push_back(url);
}

void BmCefHandler::loadApp()
{
    BM_APP_LOG_INFO("Enter: "
                    << "loadApp");
    try
    {
        // The address is read when the task runs, not when it is posted.
        std::string url;
        getAppUrl(url);
        if (url.empty())
        {
            BM_APP_LOG_ERROR("Failed to obtain app url");
            return;
        }
        // The browser may have closed during the delay, so the list is checked again.
        if (m_mainBrowsers.empty())
        {
            BM_APP_LOG_ERROR("loadApp"
                             << ": browser list is empty!");
            return;
        }
        BM_APP_LOG_INFO("Trying to load main app using URL: " << forLog(url));
        loadUrl(m_mainBrowsers.front(), url);
        BM_APP_LOG_INFO("Exit: "
                        << "loadApp");
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("loadApp"
                         << ": Exception: " << exceptionText(e));
        BM_APP_LOG_INFO("Exit: "
                        << "loadApp");
    }
}

void BmCefHandler::loadUrl(CefRefPtr<CefBrowser> browser, const std::string& url)
{
    if (!browser)
        return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (!frame)
    {
        BM_APP_LOG_ERROR("Failed to get CEF window main frame");
        return;
    }
    frame->LoadURL(url);
}

// ---- Navigation ----

bool BmCefHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefRequest> request, bool, bool)
{
    try
    {
        // True tells the engine to cancel the navigation. The routers hear only of navigations
        // that go ahead, because they drop the frame's pending queries at this call.
        if (!ValidateUrlToBrowse(browser, frame, request))
            return true;
        for (CefRefPtr<CefMessageRouterBrowserSide>& router : m_routers)
            router->OnBeforeBrowse(browser, frame);
        return false;
    }
    catch (const std::exception& e)
    {
        // Only the exception's kind: an address that does not parse is quoted in the message, query and all.
        BM_APP_LOG_ERROR("OnBeforeBrowse"
                         << ": Exception: " << e.what());
        // A check that fails with an exception blocks the navigation.
        return true;
    }
}

bool BmCefHandler::ValidateUrlToBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                       CefRefPtr<CefRequest> request)
{
    // Only the main frame of a main browser is restricted; subframes and pop-ups may go anywhere.
    if (!frame || !frame->IsMain())
        return true;
    if (!browser || browser->IsPopup())
        return true;
    std::string appUrl;
    getAppUrl(appUrl);
    const std::string url = request ? request->GetURL().ToString() : std::string();
    if (appUrl.empty())
        return true;
    if (url.compare(0, appUrl.size(), appUrl) == 0)
        return true;
    // Poco::URI throws on text it cannot parse. OnBeforeBrowse catches that and blocks the
    // navigation.
    const Poco::URI app(appUrl);
    const Poco::URI target(url);
    if (app.getHost() == target.getHost())
    {
        // Another path, scheme or port of the application's host; the bridges still answer only the
        // application's own origin.
        BM_APP_LOG_WARNING("Application tried to navigate to URL: "
                           << forLog(url) << ". Navigation allowed, since it's in the same domain.");
        return true;
    }
    std::vector<std::string> localPages;
    getAllowedNonAppUrls(localPages);
    // A page without a configured path gives an empty URL, which would count as a prefix of every
    // address if it were not skipped.
    for (const std::string& page : localPages)
        if (!page.empty() && url.compare(0, page.size(), page) == 0)
            return true;
    BM_APP_LOG_ERROR("Application tried to navigate to URL: " << forLog(url) << ". Navigation blocked.");
    return false;
}

void BmCefHandler::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int)
{
    // Runs its action once per client, for the first load to end in whichever browser or frame;
    // later calls return here.
    if (m_firstLoadDone)
        return;
    m_firstLoadDone = true;
    if (m_eventCallback)
        m_eventCallback->onInitialPageLoad();
}

void BmCefHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, cef_errorcode_t errorCode,
                               const CefString& errorText, const CefString& failedUrl)
{
    const std::string failed = failedUrl.ToString();
    BM_APP_LOG_ERROR("Failed to load frame. Error code: " << static_cast<int>(errorCode)
                                                          << ". Error description: " << errorText.ToString()
                                                          << ". Failed URL: " << forLog(failed));
    std::string appUrl;
    getAppUrl(appUrl);
    // Only a failure of exactly the application's address brings up the error page. Other failures
    // are just logged, so an error page that fails to load under its own address does not start a
    // loop.
    if (appUrl.empty() || failed != appUrl)
        return;
    BM_APP_LOG_ERROR("Failed to load web app!");
    std::string path;
    std::string url;
    m_globalSettings->getErrorHtmlPath(path);
    bremmel::url_encode::filePathToUrl(path, url);
    // The page is shown in the browser that reported the failure, which need not be the first in
    // the list.
    loadUrl(browser, url);
}

// ---- Process messages, pop-ups, renderer ----

bool BmCefHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                            CefRefPtr<CefProcessMessage> message)
{
    try
    {
        if (!browser || !message || !GetInstance())
            return false;
        // Set by DoClose when the last main browser starts to close; from then on no message
        // reaches a handler.
        if (m_closing)
        {
            BM_APP_LOG_INFO("OnProcessMessageReceived"
                            << ": message received while closing the app!");
            return false;
        }
        // The message handlers come first; a message one of them accepts is not offered to the
        // routers.
        if (m_messageHandlers && m_messageHandlers->handle(message))
            return true;
        bool handled = false;
        // Works on a copy, since a handler called from here may lead to OnBeforeClose, which
        // clears m_routers.
        const std::list<CefRefPtr<CefMessageRouterBrowserSide>> routers = m_routers;
        // The call stands to the left of ||, so each router gets the message even after an earlier
        // one has handled it. With the operands swapped, the loop would stop asking after the
        // first success.
        for (const CefRefPtr<CefMessageRouterBrowserSide>& router : routers)
            handled = router->OnProcessMessageReceived(browser, sourceProcess, message) || handled;
        return handled;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("OnProcessMessageReceived"
                         << ": Exception: " << exceptionText(e));
        return false;
    }
}

bool BmCefHandler::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&,
                                 cef_window_open_disposition_t, bool, const CefPopupFeatures& popupFeatures,
                                 CefWindowInfo&, CefRefPtr<CefClient>&, CefBrowserSettings&, bool*)
{
    if (m_eventCallback)
        m_eventCallback->onPopup(popupFeatures);
    // False lets the engine open the pop-up; the callback is told of it but has no say.
    return false;
}

void BmCefHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status)
{
    BM_APP_LOG_WARNING("Render process terminated with status: " << static_cast<int>(status));
    BM_APP_LOG_WARNING("App will be closed");
    // The routers are told first, so that they can drop queries of the lost renderer before the
    // callback is asked to quit.
    const std::list<CefRefPtr<CefMessageRouterBrowserSide>> routers = m_routers;
    for (const CefRefPtr<CefMessageRouterBrowserSide>& router : routers)
        router->OnRenderProcessTerminated(browser);
    if (m_eventCallback)
        m_eventCallback->onQuitRequest();
}

// ---- Closing ----

void BmCefHandler::CloseAllBrowsers(bool force)
{
    BM_APP_LOG_INFO("Closing all browsers!");
    if (!CefCurrentlyOn(TID_UI))
    {
        // A caller on another thread holds only the instance pointer: a client already on its way out
        // is left alone.
        if (!tryAddRef())
            return;
        // The counted pointer adds its own reference before the one from tryAddRef is given back.
        // A count of 1 goes to 2, 3 and back to 2, and never falls to zero in between.
        CefRefPtr<BmCefHandler> self(this);
        Release();
        // On the UI thread the same method runs again and takes the direct path below.
        CefPostTask(TID_UI, [self, force] { self->CloseAllBrowsers(force); });
        return;
    }
    // Iterates over a copy because closing may reach OnBeforeClose, which erases from
    // m_mainBrowsers. Pop-ups are not closed here; OnBeforeClose takes care of them.
    const std::list<CefRefPtr<CefBrowser>> browsers = m_mainBrowsers;
    for (const CefRefPtr<CefBrowser>& browser : browsers)
        if (CefRefPtr<CefBrowserHost> host = browser->GetHost())
            host->CloseBrowser(force);
}

bool BmCefHandler::DoClose(CefRefPtr<CefBrowser> browser)
{
    BM_APP_LOG_INFO("Close proces initiated!");
    try
    {
        if (isMainBrowser(browser))
        {
            // While another main browser is open, messages must still be handled, so the flag
            // waits for the last one.
            if (m_mainBrowsers.size() == 1)
                m_closing = true;
            scheduleCloseTask();
        }
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("DoClose"
                         << ": Exception: " << exceptionText(e));
    }
    // False lets the engine go on with its normal close. That also holds after an exception, which
    // therefore cannot keep the window open.
    return false;
}

void BmCefHandler::scheduleCloseTask()
{
    m_closeTask = new Poco::Util::TimerTaskAdapter<BmCefHandler>(*this, &BmCefHandler::onCloseTask);
    // A new Clock holds the current monotonic time, so changes to the system time do not shift the
    // deadline. Adding works in microseconds: the default of ten seconds adds 10000000.
    Poco::Clock due;
    due += m_closeTimeout.totalMicroseconds();
    m_closeTimer->schedule(m_closeTask, due);
}

void BmCefHandler::onCloseTask(Poco::Util::TimerTask&)
{
    // On the timer's thread. The posted task holds a reference, taken only while someone still holds
    // the client, so the client outlives the task.
    if (!tryAddRef())
        return;
    // The only holder is the posted task (moved, never copied): a copy left on this thread could be the
    // last one if the UI thread ran the task first, and its reference would never be given back.
    auto reference = std::make_shared<WatchdogReference>(this);
    // The timer's thread only passes the call on; the browser list is read on the UI thread.
    CefPostTask(TID_UI, [reference = std::move(reference)] { reference->client->onCloseWatchdog(); });
}

void BmCefHandler::onCloseWatchdog()
{
    // An empty list means that the normal close has already finished, so there is nothing to
    // force.
    if (m_mainBrowsers.empty())
        return;
    BM_APP_LOG_WARNING("BmCefHandler::OnBeforeClose has not been called within the expected period, calling it "
                       "manually!");
    // Runs the same clean-up as a regular close and takes the browser off the list. If the engine
    // still reports this browser later, isMainBrowser fails and that second call does nothing.
    OnBeforeClose(m_mainBrowsers.front());
}

void BmCefHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser)
{
    BM_APP_LOG_INFO("OnBeforeClose"
                    << ": Shutting down!");
    // Pop-ups stay listed until the main browser closes; a main browser the watchdog already closed
    // has nothing left to do.
    if (!isMainBrowser(browser))
        return;
    try
    {
        if (!m_popupBrowsers.empty())
        {
            // Forced closing does not wait for a pop-up's unload handlers to agree.
            for (const CefRefPtr<CefBrowser>& popup : m_popupBrowsers)
                if (CefRefPtr<CefBrowserHost> host = popup->GetHost())
                    host->CloseBrowser(true);
            m_popupBrowsers.clear();
        }
        // The close has arrived, so the pending watchdog is not needed. If its task has already
        // been posted to the UI thread, the empty list check in onCloseWatchdog covers that case.
        if (m_closeTask)
            m_closeTask->cancel();
        // Must come before unregisterAll: doShutdown finds the handlers through the registry and
        // would call none once that is empty.
        doShutdown();
        // The routers are told of the closing browser while their handlers are still registered,
        // and are released only afterwards.
        const std::list<CefRefPtr<CefMessageRouterBrowserSide>> routers = m_routers;
        for (const CefRefPtr<CefMessageRouterBrowserSide>& router : routers)
            router->OnBeforeClose(browser);
        m_routers.clear();
        CQueryHandlersRegistry::getInstance()->unregisterAll();
        if (m_messageHandlers)
            m_messageHandlers->unregisterAll();
        // At most one entry is removed, and the loop ends there because erase invalidates the
        // iterator.
        for (auto it = m_mainBrowsers.begin(); it != m_mainBrowsers.end(); ++it)
        {
            if ((*it)->IsSame(browser))
            {
                m_mainBrowsers.erase(it);
                break;
            }
        }
        // The helper was made for a main browser in onStartup; without it, notification
        // activations are ignored.
        m_pageEvents.reset();
        if (m_mainBrowsers.empty())
        {
            // The catcher watches the window of the browser that just closed; it must not report into
            // this client once that window is gone.
            m_windowEventCatcher.reset();
            m_window.reset();
            CefQuitMessageLoop();
        }
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("OnBeforeClose"
                         << ": Exception: " << exceptionText(e));
    }
}

void BmCefHandler::doShutdown()
{
    // Handlers that do not offer the life cycle interface are passed over. The loop runs over a
    // copy of the registry, so a handler may unregister itself during shutdown.
    for (const auto& entry : registeredHandlers())
        if (bremmel::IAppLifecycleEventsHandler* handler = GetAppLifeCycleEventsHandler(entry.second))
            handler->shutdown();
}

// ---- The web application's life cycle ----

void BmCefHandler::onStartup()
{
    BM_APP_LOG_INFO("onStartup called! App loaded");
    try
    {
        // Handlers start before m_initialized is set and before the queue is replayed, so deferred
        // navigation finds them running.
        for (const auto& entry : registeredHandlers())
        {
            if (bremmel::IAppLifecycleEventsHandler* handler = GetAppLifeCycleEventsHandler(entry.second))
            {
                BM_APP_LOG_TRACE("Starting up query handler: " << entry.first);
                handler->startup();
            }
        }
        m_pageEvents.reset();
        m_pageEvents.reset(new bremmel::JsReflectionHelper(m_mainBrowsers.empty() ? nullptr : m_mainBrowsers.front()));
        // Must be set before the replay below; otherwise navigateOrDefer would put each action
        // straight back into the queue.
        m_initialized = true;

        BM_APP_LOG_TRACE("Executing deferred actions");
        // Only the actions waiting now: one that still cannot run goes back to the queue for later.
        std::vector<Poco::SharedPtr<bremmel::DeferredActionsQueue::Action>> waiting;
        // The queue is emptied into a separate list before anything runs. If actions were run
        // while popping, one that defers itself again would keep the queue from ever becoming
        // empty.
        while (!m_deferredActions->empty())
            waiting.push_back(m_deferredActions->popAction());
        for (Poco::SharedPtr<bremmel::DeferredActionsQueue::Action>& action : waiting)
            if (!action.isNull())
                executeDeferredAction(static_cast<int>(action->getType()), action->getData());

        bremmel::InitialFilesContainer& initialFiles = bremmel::InitialFilesContainer::getInstance();
        if (!initialFiles.getFilePaths().empty())
        {
            BM_APP_LOG_INFO("Initial files container has " << initialFiles.getFilePaths().size() << " files in it!");
            // A copy, so the list stays valid even if a handler changes the container while it
            // takes the files.
            const std::list<std::string> paths = initialFiles.getFilePaths();
            filesDropped(paths, initialFiles.getComplete(), initialFiles.getDefer());
        }
        // Comes after m_pageEvents is set, since onNotificationActivation drops data that arrives
        // without it.
        m_notificationManager->startup();
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("onStartup"
                         << ": Exception: " << exceptionText(e));
    }
    BM_APP_LOG_INFO("Exit: "
                    << "onStartup");
}

void BmCefHandler::onShutdown()
{
    BM_APP_LOG_INFO("onShutdown"
                    << ": Shutdown was initiated by the app!");
    // An unforced close, so the page's unload handlers can still have their say.
    CloseAllBrowsers(false);
}

// ---- Navigation the application asks for ----

void BmCefHandler::navigateToSendFilesPage()
{
    BM_APP_LOG_TRACE("Enter "
                     << "navigateToSendFilesPage");
    navigateToAddress("/message/new");
}

void BmCefHandler::navigateToShareFilesPage()
{
    BM_APP_LOG_TRACE("Enter "
                     << "navigateToShareFilesPage");
    navigateToAddress("/share/new");
}

void BmCefHandler::navigateToAddress(const std::string& address)
{
    // Keeps exceptions from callers. Replayed actions call navigateOrDefer directly, and their
    // exceptions end up in onStartup's handler.
    try
    {
        navigateOrDefer(address);
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("navigateToAddress"
                         << ": Exception: " << exceptionText(e));
    }
}

void BmCefHandler::navigateOrDefer(const std::string& address)
{
    // Both conditions are needed: a browser exists well before the page's own router is ready, and
    // m_initialized says nothing about browsers closed since.
    if (m_mainBrowsers.empty() || !m_initialized)
    {
        BM_APP_LOG_ERROR("Failed to navigate to requested URL, since there are no active browsers or app is not "
                         "initialized yet!");
        // The address is stored as a std::string, the type executeDeferredAction asks for. A
        // missing main frame, by contrast, drops the request instead of queuing it.
        m_deferredActions->addAction(new bremmel::DeferredActionsQueue::Action(
            bremmel::DeferredActionsQueue::Action::Navigate, Poco::Any(address)));
        return;
    }
    CefRefPtr<CefFrame> frame = m_mainBrowsers.front()->GetMainFrame();
    if (!frame)
    {
        BM_APP_LOG_ERROR("Failed to navigate to reuqsted URL, since there is no active frame!");
        return;
    }
    BM_APP_LOG_INFO("Navigating to address " << forLog(address));
    // The address becomes part of a script, so it has to be escaped: /a'b is written as '/a\'b'
    // and stays one argument. The trigger option makes Backbone run the matching route as well as
    // change the address.
    const std::string script =
        "Backbone.history.navigate('" + jsSingleQuotedContent(address) + "', { trigger: true });";
    frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

void BmCefHandler::executeDeferredAction(int type, const Poco::Any& data)
{
    // The action has already left the queue, so one of another type is discarded here.
    if (type != static_cast<int>(bremmel::DeferredActionsQueue::Action::Navigate))
        return;
    // RefAnyCast throws if the data is not a std::string. The navigation may defer itself again,
    // which is why onStartup empties the queue first.
    navigateOrDefer(Poco::RefAnyCast<std::string>(data));
}

// ---- Files, progress, notifications, window geometry ----

void BmCefHandler::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    // Every handler that offers the drag interface gets the same paths; without one, the files are
    // ignored.
    for (const auto& entry : registeredHandlers())
        if (bremmel::IDragHandler* handler = GetDragHandler(entry.second))
            handler->handleFilesDropped(paths, complete, defer);
}

void BmCefHandler::setProgressReporter(bremmel::GlobalTransferProgressReporter& reporter,
                                       bremmel::IGlobalProgressBar* bar)
{
    // Only the pointers are kept, so the reporter and the bar must outlive their use here.
    // OnAfterCreated passes them on again to handlers registered later.
    m_progressReporter = &reporter;
    m_progressBar = bar;
    const CQueryHandlersRegistry::HandlersMap handlers = registeredHandlers();
    for (const auto& entry : handlers)
    {
        // The two interfaces are asked for separately, so a handler may offer both, one or
        // neither.
        if (bremmel::ITransferProgressReporter* target = GetTransferProgressReporter(entry.second))
            target->setProgressCallback(&reporter);
        if (bremmel::IProgressBarBridge* target = GetProgressBarBridge(entry.second))
            target->setProgressBar(bar);
    }
}

void BmCefHandler::onNotificationActivation(const std::string& data)
{
    // Without a page helper, that is before onStartup or after a main browser has closed, the
    // activation is dropped and not queued.
    if (m_pageEvents)
        m_pageEvents->sendWindowEventWithStringData("notificationclick", data, false);
}

void BmCefHandler::onResize(int width, int height, bool maximized)
{
    // Records the new size for the saved settings; the window itself is not touched.
    m_localSettings->setWindowSize(width, height, maximized);
}

void BmCefHandler::onMove(int top, int left)
{
    // Top comes before left here, while setPosition in OnAfterCreated is given left first;
    // swapping them would compile, since both are plain integers.
    m_localSettings->setWindowCoordinates(top, left);
}
