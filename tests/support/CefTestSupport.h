/*
 * Gives browser tests a recording client, a renderer-side application object, a client that
 * forwards to message routers, and a fixture that ties them to the framework's lifetime. A test
 * initializes the framework with an app, opens a browser through the fixture and pumps the main
 * run loop until the callbacks it waits for have been recorded. The callbacks arrive while that
 * loop is pumped, so a test that merely waits without pumping makes no progress. Routers sit on
 * both sides: RouterApp creates the renderer ones itself, while RouterClient uses those the test
 * puts in its list.
 */
#pragma once

#include "shims/cef/CefApp.h"
#include "shims/cef/CefClient.h"
#include "shims/cef/CefMessageRouter.h"
#include "shims/cef/InProcessEngine.h"
#include "shims/cef/PageDriver.h"
#include "shims/macos/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace cef_test
{

// Runs the UI queue until the condition holds (bounded); answers whether it held.
inline bool pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    // Returns false when the limit passes first, so callers have to check the answer before
    // relying on the condition.
    return macos_shim::RunLoop::main()->runUntil(done, limit);
}

// A client that writes down each callback as one line, in order, and lets a test decide navigations
// and closes.
class RecordingClient : public CefClient, public CefLifeSpanHandler, public CefLoadHandler, public CefRequestHandler
{
public:
    std::vector<std::string> events;
    // Browsers in order of creation, popups included. Closing one does not remove it, so the list
    // also keeps references to closed browsers.
    std::vector<CefRefPtr<CefBrowser>> browsers;
    // Returns true to cancel the navigation. Left unset, every navigation goes ahead.
    std::function<bool(const std::string& url)> blockNavigation;
    // Handed back from DoClose(), where true tells CEF that the client takes care of the close
    // itself.
    bool keepWindowOnClose = false;
    std::function<bool(CefRefPtr<CefBrowser>, CefProcessId, CefRefPtr<CefProcessMessage>)> onMessage;

    // The client serves as its own handler, so each returned pointer shares the single reference
    // count of this object.
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override
    {
        browsers.push_back(browser);
        events.push_back(std::string("created") + (browser->IsPopup() ? " popup" : ""));
    }
    bool DoClose(CefRefPtr<CefBrowser> browser) override
    {
        events.push_back("doclose");
        return keepWindowOnClose;
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { events.push_back("beforeclose"); }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool userGesture, bool isRedirect) override
    {
        const std::string url = request->GetURL().ToString();
        // Recorded before the decision, so a blocked navigation still leaves its "browse" line.
        events.push_back("browse " + url);
        return blockNavigation && blockNavigation(url);
    }
    void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int httpStatusCode) override
    {
        events.push_back("loadend " + frame->GetURL().ToString() + " " + std::to_string(httpStatusCode));
    }
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                     const CefString& errorText, const CefString& failedUrl) override
    {
        events.push_back("loaderror " + std::to_string(errorCode) + " " + errorText.ToString() + " " +
                         failedUrl.ToString());
    }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override
    {
        events.push_back("terminated " + std::to_string(status));
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        // An unset callback means the message is reported as not handled.
        return onMessage && onMessage(browser, sourceProcess, message);
    }

    // Looks for an exact, whole line anywhere in the history. Events are not consumed, so a line
    // from an earlier load keeps matching.
    bool saw(const std::string& event) const
    {
        for (const std::string& e : events)
            if (e == event)
                return true;
        return false;
    }

    // Supplies one reference count for the several CEF base classes, each of which declares the
    // counting methods.
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// An application object whose renderer gives the page one router per query function name.
class RouterApp : public CefApp, public CefBrowserProcessHandler, public CefRenderProcessHandler
{
public:
    explicit RouterApp(std::vector<std::string> functions = {}) : m_functions(std::move(functions)) {}

    // Counts rather than flags, so a test can also notice a repeated callback.
    int contextInitialized = 0;
    int webKitInitialized = 0;
    std::vector<CefRefPtr<CefMessageRouterRendererSide>> routers;

    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnContextInitialized() override { ++contextInitialized; }
    void OnWebKitInitialized() override
    {
        ++webKitInitialized;
        // The routers must exist before the first script context is created, because
        // OnContextCreated() only passes the context to those already in the list.
        for (const std::string& name : m_functions)
        {
            CefMessageRouterConfig config;
            config.js_query_function = name;
            routers.push_back(CefMessageRouterRendererSide::Create(config));
        }
    }
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override
    {
        for (auto& router : routers)
            router->OnContextCreated(browser, frame, context);
    }
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override
    {
        for (auto& router : routers)
            router->OnContextReleased(browser, frame, context);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        bool handled = false;
        // The router is called on the left of the ||, so a message handled by one router still
        // reaches the rest. With the operands swapped, the loop would stop calling routers after
        // the first that answered true.
        for (auto& router : routers)
            handled = router->OnProcessMessageReceived(browser, sourceProcess, message) || handled;
        return handled;
    }

private:
    // Query function names, read once when WebKit is initialized; an empty list leaves the app
    // without routers.
    std::vector<std::string> m_functions;
    IMPLEMENT_REFCOUNTING(RouterApp);
};

// A client that hands process messages to browser-side routers, as the application's client does.
class RouterClient : public RecordingClient
{
public:
    // Filled by the test. The overrides below walk this list, so a router takes part only in
    // callbacks that come after it was added.
    std::vector<CefRefPtr<CefMessageRouterBrowserSide>> routers;

    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override
    {
        bool handled = false;
        // As in RouterApp, every router sees the message, and true from any one of them is enough.
        // The base class's onMessage is not consulted here.
        for (auto& router : routers)
            handled = router->OnProcessMessageReceived(browser, sourceProcess, message) || handled;
        return handled;
    }
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                        bool userGesture, bool isRedirect) override
    {
        for (auto& router : routers)
            router->OnBeforeBrowse(browser, frame);
        // The base class still records the navigation and lets blockNavigation decide it.
        return RecordingClient::OnBeforeBrowse(browser, frame, request, userGesture, isRedirect);
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override
    {
        // Routers hear of the close before the event is recorded, so once a test sees
        // "beforeclose" they have already been told.
        for (auto& router : routers)
            router->OnBeforeClose(browser);
        RecordingClient::OnBeforeClose(browser);
    }
};

// Every test starts the framework itself and leaves it stopped.
class CefTest : public ::testing::Test
{
protected:
    // Runs after a failed test as well, so the next one can initialize the framework again.
    void TearDown() override { CefShutdown(); }

    bool initialize(CefRefPtr<CefApp> app, CefSettings settings = CefSettings())
    {
        return CefInitialize(CefMainArgs(), settings, app, nullptr);
    }

    // A browser of `client` at `url`, created and loaded.
    CefRefPtr<CefBrowser> openBrowser(CefRefPtr<RecordingClient> client, const std::string& url)
    {
        // Remembers how many browsers the client already had, so that one opened earlier is not
        // mistaken for the new one.
        const std::size_t before = client->browsers.size();
        if (!CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), url, CefBrowserSettings(), nullptr))
            return nullptr;
        // Both halves are needed: creation alone comes before the page has loaded. The line has to
        // match exactly, so for url "x" it is "loadend x 200"; another status, or a frame URL
        // spelled differently, runs into the time limit and gives nullptr.
        if (!pumpUntil([&] { return client->browsers.size() > before && client->saw("loadend " + url + " 200"); }))
            return nullptr;
        return client->browsers.back();
    }
};

} // namespace cef_test
