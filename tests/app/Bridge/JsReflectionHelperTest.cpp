#include "bm-mac/Bremmel-CEF/Bridge/JsReflectionHelper.h"
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/TempDir.h"

#include <json/json.h>

using bremmel::JsReflectionHelper;
using cef_shim::InProcessEngine;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RecordingClient;

namespace
{

const char* const kPage = "https://app.test/web/index.html";
const char* const kPrefix = "var event = new CustomEvent(";
const char* const kSuffix = ");window.dispatchEvent(event);";

// The two constructor arguments of an event script, read back as JSON values: [name, data]. The
// script must be exactly prefix, arguments, suffix, so reading "[" + arguments + "]" as strict JSON
// shows that nothing but two JSON values sits between them.
bool eventArguments(const std::string& script, Json::Value& out)
{
    const std::string prefix = kPrefix;
    const std::string suffix = kSuffix;
    if (script.size() < prefix.size() + suffix.size() || script.compare(0, prefix.size(), prefix) != 0 ||
        script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string arguments =
        "[" + script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()) + "]";
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(arguments.data(), arguments.data() + arguments.size(), &out, &errors) && out.isArray() &&
           out.size() == 2;
}

// One line in JavaScript's sense: no line terminator, including the two that JSON allows unescaped.
bool isOneLine(const std::string& script)
{
    return script.find_first_of("\r\n") == std::string::npos && script.find("\xE2\x80\xA8") == std::string::npos &&
           script.find("\xE2\x80\xA9") == std::string::npos;
}

class JsReflectionHelperTest : public CefTest
{
protected:
    void SetUp() override
    {
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({logDir.file("bm_app.log")});
        ASSERT_TRUE(initialize(nullptr));
        client = new RecordingClient();
        browser = openBrowser(client, kPage);
        ASSERT_TRUE(browser);
        engine = InProcessEngine::instance();
        engine->clearExecutedScripts();
    }
    void TearDown() override
    {
        engine.reset();
        browser = nullptr;
        CefTest::TearDown();
        client = nullptr;
        bremmel::CBremmelLogger::uninitialize();
    }

    // The scripts run so far, once at least `count` have reached the engine (bounded wait).
    std::vector<InProcessEngine::ExecutedScript> waitForScripts(std::size_t count)
    {
        pumpUntil([&] { return engine->executedScripts().size() >= count; });
        return engine->executedScripts();
    }
    std::vector<std::string> scripts(std::size_t count)
    {
        std::vector<std::string> codes;
        for (const auto& script : waitForScripts(count))
            codes.push_back(script.code);
        return codes;
    }
    std::string logText() const { return bremmel_test::readFile(logDir.file("bm_app.log")); }

    bremmel_test::TempDir logDir;
    CefRefPtr<RecordingClient> client;
    CefRefPtr<CefBrowser> browser;
    std::shared_ptr<InProcessEngine> engine;
};

} // namespace

TEST_F(JsReflectionHelperTest, NotificationClickRunsOneLineInTheMainFrame)
{
    JsReflectionHelper helper(browser);
    helper.sendToastClickEvent("{\"detail\": {\"bucketId\": \"b-1\"}}\n");
    helper.sendNavigateToBucketEvent("{}");

    const std::vector<InProcessEngine::ExecutedScript> ran = waitForScripts(2);
    ASSERT_EQ(2u, ran.size());
    EXPECT_EQ("var event = new CustomEvent(\"notificationclick\", {\"detail\":{\"bucketId\":\"b-1\"}});"
              "window.dispatchEvent(event);",
              ran[0].code);
    EXPECT_EQ("var event = new CustomEvent(\"bucketNavigate\", {});window.dispatchEvent(event);", ran[1].code);
    for (const auto& script : ran)
    {
        EXPECT_EQ(browser->GetIdentifier(), script.browserId);
        EXPECT_EQ(browser->GetMainFrame()->GetIdentifier(), script.frameId);
        EXPECT_EQ(kPage, script.scriptUrl);
        EXPECT_EQ(0, script.startLine);
    }
    EXPECT_NE(std::string::npos, logText().find("Executing Javascript: " + ran[1].code));
}

// Whatever the name or the data hold, the script is one statement with two JSON values that read back as
// what was given: quotes, backslashes, line breaks, script-ending text and bytes that are no UTF-8 cannot
// leave their literal.
TEST_F(JsReflectionHelperTest, NameAndDataAreAlwaysJsonLiterals)
{
    struct Case
    {
        std::string name;
        std::string data;
        bool dataIsString;
        // For object data, the JSON the page receives as the init object.
        std::string expectedObject;
    };
    const std::vector<Case> cases = {
        {"notificationclick", "say \"hi\"", true, ""},
        {"a\"b", "back\\slash\nnew line\r\ttab", true, ""},
        {"x\");alert(1);(\"", "\");alert(document.cookie);//", true, ""},
        {"line\xE2\x80\xA8sep", "para\xE2\x80\xA9sep </script>", true, ""},
        {"bad\xFF\xFEutf8", "{\"k\": \"v\xE2\x80\xA8w\", \"n\": [1, 2.5, null, true]}", false,
         "{\"k\": \"v\\u2028w\", \"n\": [1, 2.5, null, true]}"},
        // Object data is written anew: comments and layout go, trailing script cannot follow the value.
        {"bucketNavigate", "/* c */ {\"id\": \"b\"} // end", false, "{\"id\": \"b\"}"},
        {"bucketNavigate", "{\"id\": \"b\"}); alert(1); ({", false, "{\"id\": \"b\"}"},
    };
    JsReflectionHelper helper(browser);
    for (const Case& c : cases)
    {
        engine->clearExecutedScripts();
        helper.sendWindowEventWithStringData(c.name, c.data, c.dataIsString);
        const std::vector<std::string> ran = scripts(1);
        ASSERT_EQ(1u, ran.size()) << c.name;
        EXPECT_TRUE(isOneLine(ran[0])) << ran[0];
        Json::Value arguments;
        ASSERT_TRUE(eventArguments(ran[0], arguments)) << ran[0];
        Json::Value expected;
        if (c.dataIsString)
            // String data arrives unchanged as the event's detail.
            expected["detail"] = c.data;
        else
            Json::Reader().parse(c.expectedObject, expected);
        EXPECT_EQ(expected, arguments[1]) << ran[0];
        if (c.name.find('\xFF') == std::string::npos)
            EXPECT_EQ(c.name, arguments[0].asString()) << ran[0];
        else
            // Bytes that are no UTF-8 cannot reach the page as they are; they still stay in the literal.
            EXPECT_TRUE(arguments[0].isString()) << ran[0];
    }
}

TEST_F(JsReflectionHelperTest, DataThatIsNoJsonDispatchesNothingAndIsLogged)
{
    JsReflectionHelper helper(browser);
    for (const char* data : {"abc", "", "{\"open\": ", "alert(1)"})
        helper.sendToastClickEvent(data);
    // Scripts reach the engine in order: once the last one has, none of the others went before it.
    helper.sendNavigateToBucketEvent("{}");
    EXPECT_EQ(
        (std::vector<std::string>{"var event = new CustomEvent(\"bucketNavigate\", {});window.dispatchEvent(event);"}),
        scripts(1));
    EXPECT_NE(std::string::npos, logText().find("is not valid JSON"));
    EXPECT_EQ(std::string::npos, logText().find("alert(1)"));
}

TEST_F(JsReflectionHelperTest, SecretMembersOfTheDataStayOutOfTheLog)
{
    JsReflectionHelper helper(browser);
    helper.sendToastClickEvent("{\"detail\": {\"token\": \"tok-secret-1\", \"bucketId\": \"b-9\"}}");
    const std::vector<std::string> ran = scripts(1);
    ASSERT_EQ(1u, ran.size());
    EXPECT_NE(std::string::npos, ran[0].find("tok-secret-1"));
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("Executing Javascript: var event = new CustomEvent(\"notificationclick\""));
    EXPECT_NE(std::string::npos, log.find("b-9"));
    EXPECT_EQ(std::string::npos, log.find("tok-secret-1"));
}

TEST_F(JsReflectionHelperTest, BrowserWithoutAMainFrameIsRefused)
{
    const std::string message = "Browser object is invalid or doesn't have main frame assigned";
    try
    {
        JsReflectionHelper helper(nullptr);
        FAIL() << "a null browser was taken";
    }
    catch (const JsReflectionHelper::InvalidBrowserObjectException& e)
    {
        EXPECT_EQ(message, e.what());
    }

    // A closed browser has no main frame any more.
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("beforeclose"); }));
    ASSERT_FALSE(browser->GetMainFrame());
    EXPECT_THROW(JsReflectionHelper{browser}, JsReflectionHelper::InvalidBrowserObjectException);
}

// The helper keeps the frame it was made with: scripts still go there after the page navigates.
TEST_F(JsReflectionHelperTest, ScriptsGoToTheFrameOfConstructionWithItsCurrentAddress)
{
    JsReflectionHelper helper(browser);
    const std::int64_t frameId = browser->GetMainFrame()->GetIdentifier();
    browser->GetMainFrame()->LoadURL("https://app.test/web/other.html");
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend https://app.test/web/other.html 200"); }));
    helper.sendNavigateToBucketEvent("{\"bucketId\": \"b\"}");
    const std::vector<InProcessEngine::ExecutedScript> ran = waitForScripts(1);
    ASSERT_EQ(1u, ran.size());
    EXPECT_EQ(frameId, ran[0].frameId);
    EXPECT_EQ("https://app.test/web/other.html", ran[0].scriptUrl);
}
