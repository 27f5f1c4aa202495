/*
 * Sends queries from a page through the CEF message routers to bridge handlers and checks the
 * answers, the log and which frames may ask at all. The fixture fills the handler registry, builds
 * one router per entry, opens a page and drives it with ask(), which waits for the answer. A query
 * passes the origin filter, is parsed as JSON and is dispatched by its method name; a handler's
 * result or exception decides between success and error. The tests at the end need no browser and
 * check the filter and the masking of logged requests directly.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerBase.h"
#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "shims/macos/BundleInfo.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/TempDir.h"

#include <json/json.h>

#include <map>
#include <stdexcept>

using bremmel::CQueryHandlerBase;
using bremmel::CQueryHandlersRegistry;
using cef_shim::InProcessEngine;
using cef_shim::PageDriver;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RouterApp;
using cef_test::RouterClient;

namespace
{

// The filter compares the origin of this address, not its path, while the two local pages below
// must match by their own path.
const char* const kAppUrl = "https://app.test/web/";
const char* const kLoadingPage = "file:///Applications/Bremmel.app/Contents/Resources/loading.html";
const char* const kErrorPage = "file:///Applications/Bremmel.app/Contents/Resources/error.html";

// A bridge with methods of its own, as the real bridges derive theirs.
class TestHandler : public CQueryHandlerBase
{
public:
    // Counts the methods that really ran, so a refused query can be told from one that ran and
    // failed.
    int calls = 0;
    Json::Value lastParameters;

    TestHandler()
    {
        addMethodHandler("echo", static_cast<MethodHandler>(&TestHandler::echo));
        addMethodHandler("fail", static_cast<MethodHandler>(&TestHandler::fail));
        addMethodHandler("failOddly", static_cast<MethodHandler>(&TestHandler::failOddly));
        // Shares echo's code; the capital letter is there to show the sort order of the method
        // list.
        addMethodHandler("Zeta", static_cast<MethodHandler>(&TestHandler::echo));
        // A name registered without a method: it appears in the list of supported methods but
        // can't be run.
        addMethodHandler("missing", nullptr);
    }

    Json::Value echo(const Json::Value& parameters)
    {
        ++calls;
        lastParameters = parameters;
        return parameters;
    }
    Json::Value fail(const Json::Value&)
    {
        ++calls;
        throw std::runtime_error("disk on fire");
    }
    Json::Value failOddly(const Json::Value&)
    {
        ++calls;
        // An int isn't derived from std::exception, so it has to be caught by a separate catch-all
        // and has no reason text to report.
        throw 42;
    }
};

// The browser process as the application sets it up: the registry filled, one router per entry, the
// application's addresses known; the page's renderer with a router per bridge name.
class BridgeTest : public CefTest
{
protected:
    // The order counts: the registry must be complete before the names are collected, the names
    // must be known when the engine starts, and the routers must be on the client before the page
    // opens.
    void SetUp() override
    {
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({logDir.file("bm_app.log")});
        bremmel::CQueryOriginFilter::getInstance()->setAllowed(kAppUrl, {kLoadingPage, kErrorPage});
        bremmel::HandlersInit::init(true);
        testHandler = new TestHandler();
        // The fixture keeps the bare pointer only to look at the handler's counters and doesn't
        // delete it.
        CQueryHandlersRegistry::getInstance()->registerHandler("testBridge_IPC", testHandler);

        std::vector<std::string> names;
        for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers())
            names.push_back(entry.first);
        app = new RouterApp(names);
        ASSERT_TRUE(initialize(app.get()));
        client = new RouterClient();
        for (auto& entry : CQueryHandlersRegistry::getInstance()->getHandlers())
        {
            CefMessageRouterConfig config;
            // The router matches queries by this name, so it must be the same as the one RouterApp
            // received for the page side.
            config.js_query_function = entry.first;
            CefRefPtr<CefMessageRouterBrowserSide> router = CefMessageRouterBrowserSide::Create(config);
            router->AddHandler(entry.second.get(), false);
            client->routers.push_back(router);
        }
        browser = openBrowser(client, std::string(kAppUrl) + "index.html");
        ASSERT_TRUE(browser);
        page.reset(new PageDriver(browser->GetMainFrame()));
    }

    // Goes backwards through the setup. The page driver and browser go before the engine stops,
    // and the client with its routers goes before the registry, because the routers hold bare
    // pointers to the registered handlers.
    void TearDown() override
    {
        page.reset();
        browser = nullptr;
        CefTest::TearDown();
        client = nullptr;
        CQueryHandlersRegistry::getInstance()->unregisterAll();
        bremmel::CQueryOriginFilter::getInstance()->setAllowed("", {});
        bremmel::CBremmelLogger::uninitialize();
    }

    // Reads the file afresh on each call, so a text fetched earlier doesn't show later lines.
    std::string logText() const { return bremmel_test::readFile(logDir.file("bm_app.log")); }

    PageDriver::Answer ask(PageDriver& driver, const std::string& bridge, const std::string& request)
    {
        // Uses EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns
        // a value. A missing answer is recorded as a failure and replaced by a default one.
        const int id = driver.query(bridge, request);
        EXPECT_GT(id, 0) << bridge;
        const std::optional<PageDriver::Answer> answer = driver.waitForAnswer(id);
        EXPECT_TRUE(answer) << request;
        return answer.value_or(PageDriver::Answer());
    }
    PageDriver::Answer ask(const std::string& request) { return ask(*page, "testBridge_IPC", request); }

    bremmel_test::TempDir logDir;
    TestHandler* testHandler = nullptr;
    CefRefPtr<RouterApp> app;
    CefRefPtr<RouterClient> client;
    CefRefPtr<CefBrowser> browser;
    std::unique_ptr<PageDriver> page;
};

} // namespace

TEST_F(BridgeTest, EveryBridgeAnswersItsSortedMethodNames)
{
    // Lists only the bridges with methods of their own; a bridge not found here must answer with
    // supportedMethods alone.
    const std::map<std::string, std::string> bridgeMethods = {
        {"dockProgressBarBridge_IPC",
         "[\"setProgress\",\"setState\",\"setStyle\",\"setVisible\",\"supportedMethods\"]\n"},
    };
    for (const std::string& bridge : bremmel::HandlersInit::bridgeNames())
    {
        const PageDriver::Answer answer = ask(*page, bridge, "{\"method\": \"supportedMethods\"}");
        EXPECT_TRUE(answer.success) << bridge;
        const auto methods = bridgeMethods.find(bridge);
        EXPECT_EQ(methods == bridgeMethods.end() ? "[\"supportedMethods\"]\n" : methods->second, answer.response)
            << bridge;
    }
    // The number passed as parameters is ignored by this method.
    const PageDriver::Answer own = ask("{\"method\": \"supportedMethods\", \"parameters\": 7}");
    // Sorted by character code, so the capital Z comes before the small letters.
    EXPECT_EQ("[\"Zeta\",\"echo\",\"fail\",\"failOddly\",\"missing\",\"supportedMethods\"]\n", own.response);
}

TEST_F(BridgeTest, MethodGetsItsParametersAndAnswersOneLine)
{
    const PageDriver::Answer answer =
        ask("{\"method\": \"echo\", \"parameters\": {\"name\": \"r\xC3\xA9sum\xC3\xA9\", \"n\": [1, 2]}}");
    EXPECT_TRUE(answer.success);
    // The writer escapes what is not ASCII; the text itself came through the UTF-16 legs unchanged.
    EXPECT_EQ("{\"n\":[1,2],\"name\":\"r\\u00e9sum\\u00e9\"}\n", answer.response);

    // Without a parameters key the method still runs and gets a JSON null.
    const PageDriver::Answer without = ask("{\"method\": \"echo\"}");
    EXPECT_EQ("null\n", without.response);
    EXPECT_TRUE(testHandler->lastParameters.isNull());
}

TEST_F(BridgeTest, BadRequestsAndFailingMethodsAnswerMinusOneWithTheirReason)
{
    struct Case
    {
        const char* request;
        const char* message;
    };
    // An object without the key, a method that is no string and a top level that is no object all
    // end in the same answer; only text that can't be parsed gets another one. The empty request
    // counts as text that can't be parsed.
    const Case cases[] = {
        {"{}", "Key 'method' not found in input json!"},
        {"{\"method\": 5}", "Key 'method' not found in input json!"},
        {"{\"method\": null}", "Key 'method' not found in input json!"},
        {"[\"echo\"]", "Key 'method' not found in input json!"},
        {"\"echo\"", "Key 'method' not found in input json!"},
        {"not json", "Failed to parse JSON"},
        {"", "Failed to parse JSON"},
        {"{\"method\": \"fail\"}", "Exception caught when executing query handler: disk on fire"},
        {"{\"method\": \"failOddly\"}", "Exception caught when executing query handler"},
    };
    for (const Case& c : cases)
    {
        const PageDriver::Answer answer = ask(c.request);
        EXPECT_FALSE(answer.success) << c.request;
        EXPECT_EQ(-1, answer.errorCode) << c.request;
        EXPECT_EQ(c.message, answer.errorMessage) << c.request;
    }
    const std::string log = logText();
    // The newline in the second entry pins the end of that line, so nothing of the request may
    // follow the message.
    for (const char* line : {"[Error] Failed to parse JSON!", "[Error] Key 'method' not found in input json\n",
                             "[Error] Exception when executing query: disk on fire",
                             "[Error] Non-standard exception caught when executing query handler"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
    // Nothing of that changed the handler.
    EXPECT_EQ("7\n", ask("{\"method\": \"echo\", \"parameters\": 7}").response);
}

TEST_F(BridgeTest, UnknownOrNullMethodIsLeftToTheRouterWhichCancelsIt)
{
    for (const char* request : {"{\"method\": \"nope\"}", "{\"method\": \"missing\"}"})
    {
        const PageDriver::Answer answer = ask(request);
        EXPECT_FALSE(answer.success) << request;
        EXPECT_EQ(-1, answer.errorCode) << request;
        // This text is the router's own. CEF cancels a query that none of its handlers takes, so
        // the page gets an answer instead of waiting for ever.
        EXPECT_EQ("The query has been canceled", answer.errorMessage) << request;
    }
    EXPECT_TRUE(ask("{\"method\": \"echo\", \"parameters\": true}").success);
    // The page can't tell the two cases apart; the log can.
    EXPECT_NE(std::string::npos, logText().find("[Error] Handler for method nope is not registered!"));
    EXPECT_NE(std::string::npos, logText().find("[Error] Handler for method missing is NULL!"));
}

TEST_F(BridgeTest, ReceivedQueryLineLeavesTheTokenOut)
{
    ask("{\"method\": \"echo\", \"parameters\": {\"bucketId\": \"b-17\", \"token\": \"tok-SECRET-42\"}}");
    const std::string log = logText();
    // The line is written from the parsed JSON, not from the raw request, which is why the blanks
    // are gone and the value of token is replaced while bucketId stays readable.
    EXPECT_NE(std::string::npos, log.find("[Information] Received query: {\"method\":\"echo\",\"parameters\":"
                                          "{\"bucketId\":\"b-17\",\"token\":\"(hidden)\"}}"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("tok-SECRET-42"));
    EXPECT_EQ(std::string::npos, log.find("SECRET"));
}

TEST_F(BridgeTest, FramesOutsideTheApplicationAreRefusedAndNothingRuns)
{
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();
    // Adds a child frame with a foreign address to the page that is otherwise allowed, so the
    // decision has to rest on the frame and not on the browser.
    const std::int64_t ad = engine->attachFrame(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(),
                                                "ad", "https://ads.test/frame?token=1");
    // The frame's address counts only once it has loaded, so the query waits for the load to end.
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend https://ads.test/frame?token=1 200"); }));
    PageDriver adPage(browser->GetFrame(ad));
    const PageDriver::Answer refused = ask(adPage, "testBridge_IPC", "{\"method\": \"echo\", \"parameters\": 1}");
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(-1, refused.errorCode);
    // The page's error alone wouldn't show this: the method itself must not have run.
    EXPECT_EQ(0, testHandler->calls);
    const std::string log = logText();
    // The log names scheme, host and port only. The newline right after the port shows that path
    // and query are cut off, here "?token=1".
    EXPECT_NE(std::string::npos,
              log.find("[Error] Query refused for a frame outside the application: https://ads.test:443\n"));
    EXPECT_EQ(std::string::npos, log.find("token=1"));

    // The main frame itself, once it shows someone else's page, or a local page the application does
    // not ship.
    for (const std::string url :
         {"https://evil.test/", "http://app.test/web/", "https://app.test:8443/web/", "file:///tmp/loading.html"})
    {
        browser->GetMainFrame()->LoadURL(url);
        // The main frame keeps its old address until the load ends; asking earlier could still be
        // allowed. The four addresses differ from the allowed ones in host, scheme, port and file
        // path.
        ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend " + url + " 200"); })) << url;
        EXPECT_FALSE(ask("{\"method\": \"echo\", \"parameters\": 1}").success) << url;
    }
    EXPECT_EQ(0, testHandler->calls);

    // The query part isn't compared for a local page, so the error page stays allowed with
    // "?retry=1". It also shows that the earlier refusals don't stick to the frame.
    browser->GetMainFrame()->LoadURL(std::string(kErrorPage) + "?retry=1");
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend " + std::string(kErrorPage) + "?retry=1 200"); }));
    EXPECT_TRUE(ask("{\"method\": \"echo\", \"parameters\": 1}").success);
}

TEST(CQueryOriginFilter, AllowsOnlyTheApplicationsOriginAndItsOwnPages)
{
    bremmel::CQueryOriginFilter filter;
    // Before addresses are set, the filter refuses this one.
    EXPECT_FALSE(filter.isAllowed("https://app.test/"));
    // Mixed case and a path, to show that the host is compared without regard to case and that the
    // path doesn't narrow the origin.
    filter.setAllowed("https://App.Test/web/index", {kLoadingPage});
    struct Case
    {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://app.test/", true},
        {"https://APP.test:443/other/path?x#y", true},
        {"https://app.test:444/", false},
        {"http://app.test/", false},
        {"https://app.test.evil.test/", false},
        {"https://app.test@evil.test/", false},
        {"https://evil.test/?https://app.test/", false},
        {kLoadingPage, true},
        {"file:///Applications/Bremmel.app/Contents/Resources/loading.html#top", true},
        {"file:///Applications/Bremmel.app/Contents/Resources/other.html", false},
        {"about:blank", false},
        {"", false},
        {"::not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, filter.isAllowed(c.url)) << c.url;
    // The default port is written out and the path and query are dropped, which makes the result
    // fit for the log.
    EXPECT_EQ("https://app.test:443", bremmel::CQueryOriginFilter::originOf("https://app.test/a?token=x"));
}

TEST(CQueryOriginFilter, TakesTheApplicationsAddressesFromItsSettings)
{
    // The bundle values are shared by the whole process, so leftovers are removed before and the
    // test's own values after use.
    macos_shim::clearMainBundleInfo();
    macos_shim::setMainBundleInfoValue("AppBaseUrl",
                                       {macos_shim::BundleInfoValue::Type::String, "https://bundle.test"});
    macos_shim::setMainBundleInfoValue("AppPath", {macos_shim::BundleInfoValue::Type::String, "/web"});
    // The local pages follow from the executable's path: from Contents/MacOS/Bremmel the filter
    // arrives at Contents/Resources/loading.html and error.html.
    const bremmel::AppGlobalSettings settings(
        Poco::SharedPtr<bremmel::IAppBundleInfo>(bremmel::IAppBundleInfo::create()),
        "/Applications/Bremmel.app/Contents/MacOS/Bremmel", {});
    bremmel::CQueryOriginFilter filter;
    filter.setAllowedFrom(settings);
    // Cleared before the checks, so the answers below come from what the filter took over earlier.
    macos_shim::clearMainBundleInfo();
    EXPECT_TRUE(filter.isAllowed("https://bundle.test/other"));
    EXPECT_TRUE(filter.isAllowed(kLoadingPage));
    EXPECT_TRUE(filter.isAllowed(kErrorPage));
    EXPECT_FALSE(filter.isAllowed("https://app.test/web/"));
    // The pages are allowed one by one; the folder that holds them is not.
    EXPECT_FALSE(filter.isAllowed("file:///Applications/Bremmel.app/Contents/Resources/"));
}

TEST(CQueryHandlerBase, LoggedRequestHidesSecrets)
{
    struct Case
    {
        const char* request;
        const char* logged;
    };
    // Masking goes by key and place. The url inside downloadDetails is hidden, the one beside it
    // stays; an object under token is replaced as a whole. A text that isn't valid JSON can't be
    // masked by key, so only its length is logged, 23 bytes in the last case.
    const Case cases[] = {
        {"{\"method\":\"createGroup\",\"parameters\":{\"bucketId\":\"b1\",\"token\":\"s3cr3t\"}}",
         "{\"method\":\"createGroup\",\"parameters\":{\"bucketId\":\"b1\",\"token\":\"(hidden)\"}}"},
        {"{\"parameters\":{\"files\":[{\"id\":\"f\",\"downloadDetails\":{\"url\":\"https://s/x?sig=1\",\"expires\":9},"
         "\"url\":\"https://page/\"}],\"password\":\"pw\"}}",
         "{\"parameters\":{\"files\":[{\"downloadDetails\":{\"expires\":9,\"url\":\"(hidden)\"},\"id\":\"f\","
         "\"url\":\"https://page/\"}],\"password\":\"(hidden)\"}}"},
        {"{\"token\":{\"nested\":\"x\"}}", "{\"token\":\"(hidden)\"}"},
        {"{\"token\":\"abc\" trailing", "(no JSON, 23 bytes)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.logged, CQueryHandlerBase::requestForLog(c.request)) << c.request;
}
