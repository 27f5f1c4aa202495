/*
 * Sends native events into a real Chromium page and checks what the page received. SetUp starts
 * the engine, loads a page from a local site and routes the page's eventBridge_IPC queries to a
 * bridge that stores them. The test raises events through JsReflectionHelper, the page's wrapped
 * dispatchEvent reports each one back, and the test pumps messages until the reports are in.
 * Reports are then compared by position, so the order of the calls is part of the test. The page
 * must have loaded before the first event, because its own script sets up the reporting.
 */
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/JsReflectionHelper.h"
#include "shims/cef/ChromiumEngine.h"
#include "shims/cef/EngineOptions.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/LocalSite.h"
#include "tests/support/TempDir.h"

#include <json/json.h>

using bremmel::JsReflectionHelper;
using cef_shim::ChromiumEngine;
using cef_shim::EngineOptions;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RouterClient;

namespace
{

// Generous: the machine runs many builds and browsers at once.
const std::chrono::milliseconds kLimit(60000);

// The page: every event dispatched on its window is reported back through the echo bridge with its
// type and detail; a script that fails to run reports its error instead.
const char* const kPage = R"(<html><body><script>
function report(what) {
  window.eventBridge_IPC({request: JSON.stringify({method: 'report', parameters: what}), persistent: false,
                          onSuccess: function () {}, onFailure: function () {}});
}
var dispatch = window.dispatchEvent.bind(window);
window.dispatchEvent = function (e) {
  report({type: e.type, detail: e.detail === undefined ? 'undefined' : e.detail,
          custom: e instanceof CustomEvent});
  return dispatch(e);
};
window.addEventListener('notificationclick', function (e) { report({listener: e.type, detail: e.detail}); });
</script></body></html>)";

// One page served from 127.0.0.1.
class OnePageSite : public bremmel_test::LocalSite
{
public:
    OnePageSite() { page("/index.html", kPage); }
    std::string url() const { return origin() + "/index.html"; }
};

// Receives the page's report queries and keeps their parameters in arrival order, which the test
// relies on when it indexes them.
class ReportBridge : public bremmel::CQueryHandlerBase
{
public:
    std::vector<Json::Value> reports;
    // The name must equal the method the page puts in its request. The cast is needed because the
    // handler is a member of this derived class.
    ReportBridge() { addMethodHandler("report", static_cast<MethodHandler>(&ReportBridge::report)); }
    Json::Value report(const Json::Value& parameters)
    {
        // The null result is enough, as the page's onSuccess ignores it.
        reports.push_back(parameters);
        return Json::Value();
    }
};

class JsReflectionHelperBrowserTest : public CefTest
{
protected:
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs, so
    // TearDown has to cope with members that are still null.
    void SetUp() override
    {
        EngineOptions options;
        options.kind = EngineOptions::Kind::Chromium;
        ASSERT_FALSE(ChromiumEngine::findChromium(options).empty())
            << "Chromium is not installed (no \"chromium\" on PATH); scripts/install-deps installs it";
        cef_shim::setEngineOptions(options);
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({dir.file("bm_app.log")});
        // Cuts the URL after its last slash: the origin followed by "/index.html" becomes the
        // origin followed by "/".
        bremmel::CQueryOriginFilter::getInstance()->setAllowed(site.url().substr(0, site.url().rfind('/') + 1), {});

        bridge = new ReportBridge();
        client = new RouterClient();
        CefMessageRouterConfig config;
        // Must match the function name the page calls on window.
        config.js_query_function = "eventBridge_IPC";
        CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
        // The router gets a plain pointer and does not own the handler; the fixture's bridge
        // member keeps it alive.
        router->AddHandler(bridge.get(), false);
        client->routers.push_back(router);
        CefSettings settings;
        settings.cache_path = dir.file("cache");
        settings.log_file = dir.file("browser.log");
        ASSERT_TRUE(initialize(nullptr, settings)) << ChromiumEngine::lastError();
        ASSERT_TRUE(
            CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), site.url(), CefBrowserSettings(), nullptr));
        // Once the load has ended with status 200 the page's script has run, so no event can be
        // missed, and the client has a browser to hand out.
        ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend " + site.url() + " 200"); }, kLimit));
        browser = client->browsers.front();
    }
    void TearDown() override
    {
        // The order matters: the fixture's browser reference goes before the base class shuts
        // down, and the bridge goes last because the client's router was given its plain pointer.
        browser = nullptr;
        CefTest::TearDown();
        client = nullptr;
        bridge.reset();
        // The filter, logger and engine options are shared by the whole process, so they are put
        // back for the next test.
        bremmel::CQueryOriginFilter::getInstance()->setAllowed("", {});
        bremmel::CBremmelLogger::uninitialize();
        cef_shim::setEngineOptions(EngineOptions());
    }

    // Declared first, so it is destroyed after the other members; the cache and logs lie inside
    // it.
    bremmel_test::TempDir dir;
    OnePageSite site;
    Poco::SharedPtr<ReportBridge> bridge;
    CefRefPtr<RouterClient> client;
    CefRefPtr<CefBrowser> browser;
};

Json::Value parse(const std::string& text)
{
    // Lets expectations be written as JSON text and compared by value, so spacing and member order
    // do not matter.
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

} // namespace

// Events raised by the helper reach a real page as CustomEvents whose type and detail are exactly what
// native code gave, however hostile the text; data that would end the statement stays inside it. String
// data arrives as the event's detail.
TEST_F(JsReflectionHelperBrowserTest, EventsArriveInARealPageUnchanged)
{
    // A quote, a backslash, a newline and U+2028, then text that would close a single-quoted
    // literal and set window.injected. The literal is split because the "e" would otherwise be
    // read as part of the hex escape.
    const std::string hostileName = "a\"b\\c\nd\xE2\x80\xA8"
                                    "e');window.injected=1;('";
    const std::string hostileDetail = "{\"detail\": {\"text\": \"q\\\" \\\\ \\n \\u2029 </script>\"}}";
    JsReflectionHelper helper(browser);
    // The event's detail is the "detail" member of this JSON, not the whole object.
    helper.sendToastClickEvent("{\"detail\": {\"bucketId\": \"b-1\", \"n\": 2}}\n");
    helper.sendWindowEventWithStringData(hostileName, hostileDetail, false);
    helper.sendNavigateToBucketEvent("{}");
    // With true the text is itself the detail and is not read as JSON.
    helper.sendWindowEventWithStringData("textEvent", "plain \"text\"\n", true);
    // Last: the page reports whether any script above ran outside its literal.
    browser->GetMainFrame()->ExecuteJavaScript("report({injected: window.injected === undefined ? 'no' : 'yes'});",
                                               site.url(), 0);

    // Six reports are due: notificationclick gives two, one from the wrapper before it dispatches
    // and one from the listener, the three other events give one each, and the injected check
    // gives the last.
    ASSERT_TRUE(pumpUntil([&] { return bridge->reports.size() >= 6; }, kLimit));
    ASSERT_EQ(6u, bridge->reports.size());
    EXPECT_EQ(
        parse("{\"type\": \"notificationclick\", \"detail\": {\"bucketId\": \"b-1\", \"n\": 2}, \"custom\": true}"),
        bridge->reports[0]);
    EXPECT_EQ(parse("{\"listener\": \"notificationclick\", \"detail\": {\"bucketId\": \"b-1\", \"n\": 2}}"),
              bridge->reports[1]);
    EXPECT_EQ(hostileName, bridge->reports[2]["type"].asString());
    EXPECT_EQ(parse(hostileDetail)["detail"], bridge->reports[2]["detail"]);
    // An event made from "{}" has no detail of its own, and a CustomEvent's detail is then null.
    EXPECT_EQ(parse("{\"type\": \"bucketNavigate\", \"detail\": null, \"custom\": true}"), bridge->reports[3]);
    EXPECT_EQ("textEvent", bridge->reports[4]["type"].asString());
    EXPECT_EQ("plain \"text\"\n", bridge->reports[4]["detail"].asString());
    EXPECT_EQ("no", bridge->reports[5]["injected"].asString());
}
