/*
 * Sets up the browser client, main browser and progress objects when the framework's context is
 * ready, and in a renderer feeds script contexts and messages to a list of query routers.
 * Page-load, pop-up and quit events come back through the callbacks and go on to the main window,
 * the window manager or exit(). A flag fixed at construction decides whether those two windowing
 * objects exist at all, so the event callbacks test them for null.
 */
#include "bm-mac/Bremmel-CEF/Shell/BremmelCefApp.h"

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/GlobalTransferProgressReporter.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "bm-mac/Bremmel-CEF/Native/IGlobalProgressBar.h"
#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"
#include "bm-mac/Bremmel-CEF/Shell/AppWindow.h"
#include "bm-mac/Bremmel-CEF/Shell/CefConfigurator.h"
#include "shims/cef/CefTask.h"
#include "shims/cef/CefValues.h"

#include <exception>

namespace bremmel
{

BremmelCefApp::BremmelCefApp(Poco::SharedPtr<AppGlobalSettings>& globalSettings,
                             Poco::SharedPtr<LocalSettings>& localSettings, bool useCefWindows,
                             IApplicationMenuCallback* menuCallback)
    : m_globalSettings(globalSettings),
      m_localSettings(localSettings),
      m_useCefWindows(useCefWindows),
      m_menuCallback(menuCallback)
{
    // Create() only stores the pointer, so handing over an object still under construction calls
    // nothing on it.
    if (m_useCefWindows)
        m_windowManager = CefWindowManager::Create(this);
}

BremmelCefApp::~BremmelCefApp()
{
    releaseOwned();
}

// Can run twice, from shutdown() and again from the destructor, so each member is nulled once
// released and a second pass finds nothing to do. The bar is a raw pointer owned here, hence the
// explicit delete.
void BremmelCefApp::releaseOwned()
{
    if (m_mainWindow)
    {
        m_mainWindow->Close();
        m_mainWindow = nullptr;
    }
    m_windowManager = nullptr;
    delete m_progressBar;
    m_progressBar = nullptr;
    m_progressReporter.reset();
}

void BremmelCefApp::shutdown()
{
    releaseOwned();
    // Cleared first, so getCefHandler() already answers null when the reference behind the pointer
    // is dropped.
    m_cefHandler = nullptr;
    m_cefHandlerRef = nullptr;
}

BmCefHandler* BremmelCefApp::getCefHandler()
{
    return m_cefHandler;
}

void BremmelCefApp::exit()
{
    // The engine-drawn windows are the UI thread's alone; the client re-posts its own close.
    if (m_useCefWindows && !CefCurrentlyOn(TID_UI))
    {
        // The captured reference keeps this object alive until the task runs. On the UI thread the
        // test above is false, so the second pass closes instead of posting again.
        CefRefPtr<BremmelCefApp> self(this);
        CefPostTask(TID_UI, [self] { self->exit(); });
        return;
    }
    if (m_mainWindow)
    {
        m_mainWindow->Close();
        return;
    }
    // Loaded once from the atomic, so the test and the call use the same pointer. When it is null
    // there is nothing to close and the request has no effect.
    if (BmCefHandler* handler = m_cefHandler)
        handler->CloseAllBrowsers(true);
}

void BremmelCefApp::activate() {}

void BremmelCefApp::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine>) {}

void BremmelCefApp::OnRegisterCustomSchemes(CefSchemeRegistrar*) {}

CefRefPtr<CefResourceBundleHandler> BremmelCefApp::GetResourceBundleHandler()
{
    return nullptr;
}

CefRefPtr<CefBrowserProcessHandler> BremmelCefApp::GetBrowserProcessHandler()
{
    return this;
}

CefRefPtr<CefRenderProcessHandler> BremmelCefApp::GetRenderProcessHandler()
{
    return this;
}

void BremmelCefApp::OnContextInitialized()
{
    BM_APP_LOG_TRACE("Creating  BmCefHandler");
    CefRefPtr<BmCefHandler> handler = new BmCefHandler(m_globalSettings, m_localSettings, this);

    CefBrowserSettings browserSettings;
    CefConfigurator::adjustBrowserSettings(browserSettings);

    std::string initialHtmlPath;
    m_globalSettings->getInitialHtmlPath(initialHtmlPath);
    BM_APP_LOG_TRACE("Initial HTML path " << initialHtmlPath);
    std::string url;
    url_encode::filePathToUrl(initialHtmlPath, url);
    BM_APP_LOG_INFO("Loading initial html using URL: " << url);

    CreteBrowser(handler.get(), url, browserSettings);
    m_cefHandler = handler.get();
    // The browsers hold the client; this reference only keeps the pointer above valid when the
    // framework never makes the browser, until shutdown() lets go of it.
    m_cefHandlerRef = handler;

    delete m_progressBar;
    m_progressBar = IGlobalProgressBar::create(this);
    m_progressReporter.reset();
    // A failed reporter is not fatal: the exception is logged, the pointer stays null and the
    // client gets no reporter, while the browser requested above carries on.
    try
    {
        m_progressReporter.reset(new GlobalTransferProgressReporter(m_progressBar));
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("OnContextInitialized" << ": Exception: " << e.what());
    }
    if (m_progressReporter)
        handler->setProgressReporter(*m_progressReporter, m_progressBar);
}

// Builds one router per registered name, using the name as the page's query function, so two names
// give two functions. The list has to be filled before the first script context appears, because
// OnContextCreated() walks only the routers present at that moment.
void BremmelCefApp::OnWebKitInitialized()
{
    HandlersInit::init(false);
    for (const auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers())
    {
        CefMessageRouterConfig config;
        config.js_query_function = entry.first;
        if (CefRefPtr<CefMessageRouterRendererSide> router = CefMessageRouterRendererSide::Create(config))
            m_rendererRouters.push_back(router);
    }
}

void BremmelCefApp::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context)
{
    for (const CefRefPtr<CefMessageRouterRendererSide>& router : m_rendererRouters)
        router->OnContextCreated(browser, frame, context);
}

void BremmelCefApp::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefV8Context> context)
{
    for (const CefRefPtr<CefMessageRouterRendererSide>& router : m_rendererRouters)
        router->OnContextReleased(browser, frame, context);
}

void BremmelCefApp::OnBrowserCreated(CefRefPtr<CefBrowser>) {}

void BremmelCefApp::OnBrowserDestroyed(CefRefPtr<CefBrowser>) {}

bool BremmelCefApp::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                             CefRefPtr<CefProcessMessage> message)
{
    // Every router sees the message, also after one has taken it.
    bool handled = false;
    for (const CefRefPtr<CefMessageRouterRendererSide>& router : m_rendererRouters)
    {
        if (router->OnProcessMessageReceived(browser, sourceProcess, message))
            handled = true;
    }
    return handled;
}

void BremmelCefApp::onInitialPageLoad()
{
    // The main window is created hidden, and this is the step that brings it up once the page has
    // loaded. Without a main window there is nothing to do.
    if (m_mainWindow)
        m_mainWindow->Restore();
}

void BremmelCefApp::onPopup(const CefPopupFeatures& features)
{
    // The returned window can be ignored, because the manager keeps its own reference in its
    // waiting list.
    if (m_windowManager)
        m_windowManager->CreatePopup(features);
}

void BremmelCefApp::onQuitRequest()
{
    exit();
}

CefRefPtr<CefWindowManager> BremmelCefApp::getWindowManagerPtr()
{
    return m_windowManager;
}

void* BremmelCefApp::GetWindowHandle()
{
    return m_mainWindow ? m_mainWindow->GetWindowHandle() : nullptr;
}

void BremmelCefApp::CreteBrowser(CefClient* client, std::string& url, CefBrowserSettings& settings)
{
    // With the flag set, the browser becomes a view inside a window built by the window manager;
    // otherwise the framework is given a window description and makes the window itself, and
    // m_mainWindow stays null.
    if (m_useCefWindows)
        CreteBrowserInNativeWindow(client, url, settings);
    else
        CreteBrowserInCefWindow(client, url, settings);
}

void BremmelCefApp::CreteBrowserInCefWindow(CefClient* client, std::string& url, CefBrowserSettings& settings)
{
    CefWindowInfo windowInfo;
    CefConfigurator::adjustWindowSettings(windowInfo, m_localSettings->getWindowSettings());
    // Asynchronous: the client's OnAfterCreated follows once the browser exists.
    CefBrowserHost::CreateBrowser(windowInfo, client, url, settings, nullptr);
}

void BremmelCefApp::CreteBrowserInNativeWindow(CefClient* client, std::string& url, CefBrowserSettings& settings)
{
    // The view comes before the window because CreateMain() attaches it. Passing the window
    // manager as delegate is what routes pop-up views and browser destruction back to it.
    CefRefPtr<CefBrowserView> browserView =
        CefBrowserView::CreateBrowserView(client, url, settings, nullptr, nullptr, m_windowManager.get());
    m_mainWindow = m_windowManager->CreateMain(m_localSettings->getWindowSettings(), browserView, m_menuCallback);
    if (!m_mainWindow)
        BM_APP_LOG_WARNING("Failed to create root app window!");
}

} // namespace bremmel
