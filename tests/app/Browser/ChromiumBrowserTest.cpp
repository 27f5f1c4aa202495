/*
 * Drives the CEF layer with real headless Chromium: bridge calls, the origin check, a blocked
 * navigation, dialogs, credentials, closing, and the loss of the Chromium process. The fixture
 * creates one message router for each registered handler, so a script's call goes through the
 * router of that name to its handler and the answer returns to the script. Tests open a page from
 * a local site, then pump the message loop until the client or the echo bridge has recorded what
 * they wait for. The last test works without the fixture, as it expects the start to fail.
 */
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "shims/cef/CefTask.h"
#include "shims/cef/ChromiumEngine.h"
#include "shims/cef/EngineOptions.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/LocalSite.h"
#include "tests/support/TempDir.h"

#include <json/json.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <mutex>
#include <sys/types.h>

using bremmel::CQueryHandlerBase;
using bremmel::CQueryHandlersRegistry;
using cef_shim::ChromiumEngine;
using cef_shim::EngineOptions;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RouterClient;
using bremmel_test::LocalSite;

namespace
{

// Generous: the machine runs many builds and browsers at once.
const std::chrono::milliseconds kLimit(60000);

// A bridge whose one method writes down what the page sent and sends it back.
class EchoBridge : public CQueryHandlerBase
{
public:
    // The parameters of each call in order of arrival. Tests poll this list to learn that a page
    // has got as far as its call.
    std::vector<Json::Value> calls;

    // The name given here is what a page puts into the method field of its request.
    EchoBridge() { addMethodHandler("echo", static_cast<MethodHandler>(&EchoBridge::echo)); }
    Json::Value echo(const Json::Value& parameters)
    {
        calls.push_back(parameters);
        return parameters;
    }
};

// The application's client, with the dialog and credential answers a test sets.
class BrowserClient : public RouterClient, public CefJSDialogHandler
{
public:
    std::vector<std::string> dialogs;
    std::vector<std::string> challenges;
    // Read at each challenge, so a test can change the answer between two loads.
    bool giveCredentials = true;

    // CEF calls OnJSDialog on the object returned here, so without this override the dialogs would
    // not reach this class.
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }

    bool OnJSDialog(CefRefPtr<CefBrowser>, const CefString&, cef_jsdialog_type_t type, const CefString& message,
                    const CefString& defaultPrompt, CefRefPtr<CefJSDialogCallback> callback, bool&) override
    {
        // Type, message and default prompt, separated by blanks. An alert or confirm has no
        // default prompt, so its entry ends with a blank, as in "said true ".
        dialogs.push_back(std::to_string(type) + " " + message.ToString() + " " + defaultPrompt.ToString());
        // Answered later, as a dialog on screen would be.
        CefPostTask(TID_UI, [type, callback] { callback->Continue(type != JSDIALOGTYPE_ALERT, "bob"); });
        // Tells CEF that the client handles the dialog itself. The page's script stays blocked
        // until the posted task runs the callback, so that callback must not be dropped.
        return true;
    }

    bool GetAuthCredentials(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, bool isProxy, const CefString& host, int port,
                            const CefString& realm, const CefString& scheme,
                            CefRefPtr<CefAuthCallback> callback) override
    {
        challenges.push_back(std::string(isProxy ? "proxy " : "server ") + host.ToString() + ":" +
                             std::to_string(port) + " " + realm.ToString() + " " + scheme.ToString());
        if (giveCredentials)
            callback->Continue("user", "secret");
        else
            callback->Cancel();
        // True means that the callback answers the challenge; here it has already been run, with
        // either credentials or a cancel.
        return true;
    }

    // Both bases are reference counted; this gives the object a single count, whichever base it is
    // held through.
    IMPLEMENT_REFCOUNTING(BrowserClient);
};

// Real headless Chromium behind the layer, the application's bridges (with the origin check) and one
// echo bridge, and two sites: the application's own and a foreign one.
class ChromiumBrowserTest : public CefTest
{
protected:
    void SetUp() override
    {
        EngineOptions options;
        options.kind = EngineOptions::Kind::Chromium;
        ASSERT_FALSE(ChromiumEngine::findChromium(options).empty())
            << "Chromium is not installed (no \"chromium\" on PATH); scripts/install-deps installs it";
        cef_shim::setEngineOptions(options);

        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({dir.file("bm_app.log")});
        // Only the application's site is named, so queries from pages of the foreign site are
        // refused.
        bremmel::CQueryOriginFilter::getInstance()->setAllowed(app.origin() + "/", {});
        bremmel::HandlersInit::init(true);
        bridge = new EchoBridge();
        // Registered before the loop below, so that the echo bridge gets a router like the
        // application's own bridges.
        CQueryHandlersRegistry::getInstance()->registerHandler("testBridge_IPC", bridge);
        client = new BrowserClient();
        for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers())
        {
            CefMessageRouterConfig config;
            // The registered name becomes the JavaScript function that pages call, such as
            // testBridge_IPC.
            config.js_query_function = entry.first;
            CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
            router->AddHandler(entry.second.get(), false);
            client->routers.push_back(router);
        }
        CefSettings settings;
        settings.cache_path = dir.file("cache");
        settings.log_file = dir.file("browser.log");
        ASSERT_TRUE(initialize(nullptr, settings)) << ChromiumEngine::lastError();
        engine = ChromiumEngine::instance();
        ASSERT_TRUE(engine);
    }

    void TearDown() override
    {
        // The browser and engine references go before the base fixture's teardown, since CEF
        // objects must not be held past its shutdown.
        browser = nullptr;
        engine.reset();
        CefTest::TearDown();
        client = nullptr;
        // Comes after the client is released, because a router keeps its handler by plain pointer
        // and the client holds the routers; the handlers have to live longer than they do.
        CQueryHandlersRegistry::getInstance()->unregisterAll();
        bremmel::CQueryOriginFilter::getInstance()->setAllowed("", {});
        bremmel::CBremmelLogger::uninitialize();
        // Like the origin filter and the logger, these options are shared by the whole process and
        // would carry over into the next test.
        cef_shim::setEngineOptions(EngineOptions());
    }

    // Opens a browser at `url` and waits for its load to end (or fail).
    bool open(const std::string& url)
    {
        if (!CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), url, CefBrowserSettings(), nullptr))
            return false;
        // A failed load ends the wait as well, so a true result does not prove that the page
        // arrived. The search covers all events so far and therefore suits only the first load of
        // a test; for later loads, wait for their exact event.
        const bool loaded = pumpUntil(
            [&] {
                for (const std::string& event : client->events)
                    if (event.compare(0, 8, "loadend ") == 0 || event.compare(0, 10, "loaderror ") == 0)
                        return true;
                return false;
            },
            kLimit);
        if (loaded && !client->browsers.empty())
            browser = client->browsers.front();
        return loaded && browser;
    }

    // A page script calling the echo bridge with `parameters` (a script expression).
    static std::string echoCall(const std::string& parameters, const std::string& onSuccess = "function () {}",
                                const std::string& onFailure = "function () {}")
    {
        // Parameters and callbacks are pasted in as JavaScript source without any escaping. This
        // lets calls be nested: a callback may itself contain the text of another echoCall, as the
        // first test does to send an answer back.
        return "testBridge_IPC({request: JSON.stringify({method: 'echo', parameters: " + parameters +
               "}), persistent: false, onSuccess: " + onSuccess + ", onFailure: " + onFailure + "});";
    }

    // All recorded events, one to a line, for the message of a failed check.
    std::string events() const
    {
        std::string text;
        for (const std::string& event : client->events)
            text += event + "\n";
        return text;
    }

    bremmel_test::TempDir dir;
    LocalSite app;
    LocalSite foreign;
    // Owned by the registry, and valid until TearDown unregisters the handlers.
    EchoBridge* bridge = nullptr;
    CefRefPtr<BrowserClient> client;
    CefRefPtr<CefBrowser> browser;
    std::shared_ptr<ChromiumEngine> engine;
};

} // namespace

TEST_F(ChromiumBrowserTest, PageCallsABridgeAndGetsItsAnswer)
{
    // The page sends what it got back in a second call, so the answer is seen arriving in the page.
    app.page("/index.html",
             "<html><body><script>" +
                 echoCall("{n: 1, text: 'caf\\u00e9 \"quoted\"'}", "function (r) { " + echoCall("{seen: r}") + " }",
                          "function (c, m) { " + echoCall("{failed: c}") + " }") +
                 "</script></body></html>");
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();
    // The first call carries n and text, the second carries what the page's callback was given. A
    // failure would also make a second call, but with failed in place of seen, which the parse
    // below would catch.
    ASSERT_TRUE(pumpUntil([&] { return bridge->calls.size() == 2; }, kLimit)) << events();
    EXPECT_EQ(1, bridge->calls[0]["n"].asInt());
    Json::Value echoed;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The page receives the answer as JSON text, not as an object, so seen is a string that has to
    // be parsed before the comparison.
    const std::string seen = bridge->calls[1]["seen"].asString();
    ASSERT_TRUE(reader->parse(seen.data(), seen.data() + seen.size(), &echoed, &errors)) << seen;
    EXPECT_EQ(bridge->calls[0], echoed);
    // The text reaches the page exactly as it was written, with the line break that ends it.
    EXPECT_EQ('\n', seen.back());
    EXPECT_TRUE(client->saw("loadend " + app.origin() + "/index.html 200")) << events();
}

TEST_F(ChromiumBrowserTest, QueryFromAFrameOfAnotherOriginIsRefused)
{
    // The foreign frame reports its failure to its own site; the application's page calls after it.
    foreign.page("/frame.html", "<html><body><script>" +
                                    echoCall("{from: 'foreign'}", "function () { fetch('/report?ok'); }",
                                             "function (c) { fetch('/report?code=' + c); }") +
                                    "</script></body></html>");
    // The load event of the page waits for the iframe, whose script has run by then, so the
    // application's own query is sent second.
    app.page("/index.html", "<html><body><iframe src='" + foreign.origin() +
                                "/frame.html'></iframe><script>window.onload = function () {" +
                                echoCall("{from: 'app'}") + "};</script></body></html>");
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();
    ASSERT_TRUE(pumpUntil([&] { return foreign.wasRequested("/report?code=-1"); }, kLimit))
        << ::testing::PrintToString(foreign.requested());
    ASSERT_TRUE(pumpUntil([&] { return !bridge->calls.empty(); }, kLimit));
    // One more round of the message loop lets a late call from the foreign frame show up before
    // the calls are counted.
    CefDoMessageLoopWork();
    ASSERT_EQ(1u, bridge->calls.size());
    EXPECT_EQ("app", bridge->calls[0]["from"].asString());
    EXPECT_FALSE(foreign.wasRequested("/report?ok"));
}

TEST_F(ChromiumBrowserTest, BlockedNavigationReportsItsLoadError)
{
    app.page("/index.html", "<html><body>start</body></html>");
    app.page("/blocked.html", "<html><body>never</body></html>");
    // Asked with the address of each navigation; true blocks it. The start page does not match and
    // loads normally.
    client->blockNavigation = [](const std::string& url) { return url.find("/blocked") != std::string::npos; };
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();

    browser->GetMainFrame()->LoadURL(app.origin() + "/blocked.html");
    const std::string expected = "loaderror " + std::to_string(ERR_BLOCKED_BY_CLIENT) + " net::ERR_BLOCKED_BY_CLIENT " +
                                 app.origin() + "/blocked.html";
    ASSERT_TRUE(pumpUntil([&] { return client->saw(expected); }, kLimit)) << events();
    // The client was asked about the navigation, and the next check shows that no request for it
    // reached the site.
    EXPECT_TRUE(client->saw("browse " + app.origin() + "/blocked.html"));
    EXPECT_FALSE(app.wasRequested("/blocked.html"));
    // The frame keeps the document it showed; the error page is not reported as a load.
    EXPECT_EQ(app.origin() + "/index.html", browser->GetMainFrame()->GetURL().ToString());
    // Gives a load event for the error page the chance to arrive, as its absence is what the next
    // line checks.
    CefDoMessageLoopWork();
    EXPECT_FALSE(client->saw("loadend chrome-error://chromewebdata/ 200")) << events();
}

TEST_F(ChromiumBrowserTest, DialogsReachTheHandlerAndThePageSeesTheAnswers)
{
    app.page("/index.html", "<html><body><script>window.onload = function () {"
                            "var sure = confirm('Delete it?'); alert('said ' + sure);"
                            "var name = prompt('Name?', 'anon');" +
                                echoCall("{sure: sure, name: name}") + "};</script></body></html>");
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();
    // The page calls the bridge only after all three dialogs are answered, so this one wait covers
    // them all.
    ASSERT_TRUE(pumpUntil([&] { return !bridge->calls.empty(); }, kLimit)) << events();
    // Each dialog blocks the script, which fixes the order. The alert's "said true" also shows
    // that the answer to the confirm had reached the page by then.
    EXPECT_EQ((std::vector<std::string>{std::to_string(JSDIALOGTYPE_CONFIRM) + " Delete it? ",
                                        std::to_string(JSDIALOGTYPE_ALERT) + " said true ",
                                        std::to_string(JSDIALOGTYPE_PROMPT) + " Name? anon"}),
              client->dialogs);
    EXPECT_TRUE(bridge->calls[0]["sure"].asBool());
    EXPECT_EQ("bob", bridge->calls[0]["name"].asString());
}

TEST_F(ChromiumBrowserTest, ServerChallengeReachesGetAuthCredentialsAndItsAnswerIsUsed)
{
    app.page("/files.html", "<html><body>files</body></html>");
    app.page("/index.html", "<html><body>start</body></html>");
    app.protectedPage("/files.html");
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();
    // The last colon is the one before the port; the first belongs to the scheme.
    const std::string port = app.origin().substr(app.origin().rfind(':') + 1);

    struct Case
    {
        bool give;
        int status;
    };
    // The refusal has to come first: Chromium remembers credentials that were accepted and would
    // not ask again. A cancelled challenge ends in the 401 page, which still counts as a finished
    // load.
    for (const Case& c : {Case{false, 401}, Case{true, 200}})
    {
        client->giveCredentials = c.give;
        client->challenges.clear();
        browser->GetMainFrame()->LoadURL(app.origin() + "/files.html");
        const std::string loaded = "loadend " + app.origin() + "/files.html " + std::to_string(c.status);
        ASSERT_TRUE(pumpUntil([&] { return client->saw(loaded); }, kLimit)) << events();
        // The list was cleared just before the load, so this shows that one load asks exactly
        // once.
        ASSERT_EQ(1u, client->challenges.size()) << c.give;
        EXPECT_EQ("server 127.0.0.1:" + port + " Files basic", client->challenges[0]);
        client->events.clear();
    }
}

TEST_F(ChromiumBrowserTest, ClosingTheBrowserThenShuttingDownEndsTheChild)
{
    app.page("/index.html", "<html><body>start</body></html>");
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();
    // Noted while the engine runs, since the engine is released before the process is looked for
    // again.
    const pid_t child = engine->childPid();
    ASSERT_GT(child, 0);

    // Not forced, so the client is asked through doclose before the browser goes.
    browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("beforeclose"); }, kLimit)) << events();
    EXPECT_TRUE(client->saw("doclose"));
    EXPECT_FALSE(browser->GetMainFrame());
    browser = nullptr;
    engine.reset();
    CefShutdown();
    // Reaped: the id is no longer a process of ours.
    EXPECT_EQ(-1, ::kill(child, 0));
    // Signal 0 only tests whether the process exists. A child that had ended but was not waited
    // for would still be found, so ESRCH shows that shutdown collected it.
    EXPECT_EQ(ESRCH, errno);
}

TEST_F(ChromiumBrowserTest, ChromiumThatDiesIsReportedAndTheBrowserStillCloses)
{
    app.page("/index.html", "<html><body>start</body></html>");
    ASSERT_TRUE(open(app.origin() + "/index.html")) << events();
    // SIGKILL cannot be caught, so Chromium ends without any farewell and the layer has to notice
    // the loss by itself.
    ASSERT_EQ(0, ::kill(engine->childPid(), SIGKILL));
    ASSERT_TRUE(pumpUntil([&] { return client->saw("terminated " + std::to_string(TS_PROCESS_CRASHED)); }, kLimit))
        << events();
    EXPECT_NE(std::string::npos, ChromiumEngine::lastError().find("ended unexpectedly"));
    EXPECT_NE(std::string::npos, bremmel_test::readFile(dir.file("browser.log")).find("ended unexpectedly"));

    // The close has to complete although no Chromium process is left to take part in it.
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("beforeclose"); }, kLimit)) << events();
}

// Stays outside the fixture, whose SetUp requires a successful start.
TEST(ChromiumEngineStart, MissingChromiumFailsInitializeWithAClearError)
{
    EngineOptions options;
    options.kind = EngineOptions::Kind::Chromium;
    options.chromiumPath = "/nonexistent/chromium";
    cef_shim::setEngineOptions(options);
    const bool started = CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr);
    // The global options are put back right after the attempt, before any check, so a failing one
    // cannot leave the bad path to later tests.
    cef_shim::setEngineOptions(EngineOptions());
    CefShutdown();
    EXPECT_FALSE(started);
    EXPECT_NE(std::string::npos, ChromiumEngine::lastError().find("Chromium was not found"))
        << ChromiumEngine::lastError();
    // The message has to name the path that was tried, not just say that Chromium is missing.
    EXPECT_NE(std::string::npos, ChromiumEngine::lastError().find("/nonexistent/chromium"));
}
