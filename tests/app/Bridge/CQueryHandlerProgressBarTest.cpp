/*
 * Tests the bridge through which a web page drives a progress bar with JSON queries. A request
 * text goes into the handler's OnQuery together with a stub main frame, and a callback writes the
 * outcome into an Answer. The tests then compare that answer, the calls the fake bar recorded, the
 * bar's style and the application log. A second fixture hands the handler a real bar instead and
 * reads what was drawn on the dock tile. The origin filter and the handlers registry are shared
 * instances, so what a test puts there has to be taken back before the next one runs.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlerProgressBar.h"

#include "bm-mac/Bremmel-CEF/Bridge/CQueryHandlersRegistry.h"
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"
#include "bm-mac/Bremmel-CEF/Bridge/HandlersInit.h"
#include "tests/app/Bridge/FakeProgressBar.h"
#include "tests/app/Native/NativeUiTest.h"

#include "shims/macos/View.h"

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using bremmel::CQueryHandlerProgressBar;
using bremmel::IGlobalProgressBar;
using Color = IGlobalProgressBar::Style::Color;

const char* const kAppUrl = "https://app.test/web/";
// The failure text a page gets is this prefix followed by the message of the exception; the log
// has its own wording for the same message.
const std::string kFailurePrefix = "Exception caught when executing query handler: ";

// The application's main frame, as far as the query path looks at it.
class AppFrame : public CefFrame
{
public:
    bool IsValid() override { return true; }
    bool IsMain() override { return true; }
    std::int64_t GetIdentifier() override { return 1; }
    CefString GetName() override { return CefString(); }
    // Has to lie under kAppUrl, the address that SetUp allows in the origin filter.
    CefString GetURL() override { return std::string(kAppUrl) + "index.html"; }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    CefRefPtr<CefFrame> GetParent() override { return nullptr; }
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}

    // CEF reference counting deletes the object with its last reference, so a frame must be
    // created with new and never on the stack.
    IMPLEMENT_REFCOUNTING(AppFrame);
};

// The outcome of one query. The defaults mean that no callback came: a real failure sets errorCode
// to -1, so checking the code as well as success tells a refusal from silence.
struct Answer
{
    bool handled = false;
    bool success = false;
    std::string response;
    int errorCode = 0;
    std::string errorMessage;
};

// Copies the reply into an Answer owned by the caller. It holds only a reference, so the Answer
// must outlive every use of the callback.
class RecordingCallback : public CefMessageRouterBrowserSide::Callback
{
public:
    explicit RecordingCallback(Answer& answer) : m_answer(answer) {}
    void Success(const CefString& response) override
    {
        m_answer.success = true;
        m_answer.response = response.ToString();
    }
    void Failure(int errorCode, const CefString& errorMessage) override
    {
        m_answer.errorCode = errorCode;
        m_answer.errorMessage = errorMessage.ToString();
    }

private:
    Answer& m_answer;
    IMPLEMENT_REFCOUNTING(RecordingCallback);
};

// Given to the handler's constructor as its check for platform styling support, to act as a
// platform that has none.
bool noStyling()
{
    return false;
}

// Sits in this unnamed namespace, where GoogleTest's templates would not find it by the argument
// types. Colours are therefore compared inside EXPECT_TRUE rather than with EXPECT_EQ.
bool operator==(const Color& a, const Color& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Compares the scalar members and the map sizes first. With equal sizes, finding each entry of a
// in b is enough, as b then has no room for a further state.
bool sameStyle(const IGlobalProgressBar::Style& a, const IGlobalProgressBar::Style& b)
{
    if (a.frame.lineWidthPx != b.frame.lineWidthPx || a.frame.bRounded != b.frame.bRounded ||
        !(a.frame.color == b.frame.color) || a.stateColors.size() != b.stateColors.size())
        return false;
    for (const auto& entry : a.stateColors)
    {
        const auto other = b.stateColors.find(entry.first);
        if (other == b.stateColors.end() || !(other->second == entry.second))
            return false;
    }
    return true;
}

// Makes a failed style comparison readable. A rounded frame of width 9 in colour 1, 2, 3 with one
// state of value 2 in red gives "frame 9 rounded (1,2,3); states 2(255,0,0)".
std::string describe(const IGlobalProgressBar::Style& style)
{
    auto color = [](const Color& c) {
        return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    };
    std::string text = "frame " + std::to_string(style.frame.lineWidthPx) + (style.frame.bRounded ? " rounded " : " ") +
                       color(style.frame.color) + "; states";
    for (const auto& entry : style.stateColors)
        text += " " + std::to_string(static_cast<int>(entry.first)) + color(entry.second);
    return text;
}

// Requests go through the handler's own query path (the dispatcher of every bridge), so the answers
// are the texts the page gets.
class CQueryHandlerProgressBarTest : public bremmel_test::NativeUiTest
{
protected:
    void SetUp() override
    {
        NativeUiTest::SetUp();
        // Must come before the first query, since the stub frame's URL is judged against this
        // shared filter.
        bremmel::CQueryOriginFilter::getInstance()->setAllowed(kAppUrl, {});
        handler.setProgressBar(&bar);
    }
    void TearDown() override
    {
        bremmel::CQueryOriginFilter::getInstance()->setAllowed("", {});
        NativeUiTest::TearDown();
    }

    // Takes the handler as a parameter so that tests can also query one from the registry or one
    // built with other platform support.
    static Answer ask(CQueryHandlerProgressBar& target, const std::string& request)
    {
        Answer answer;
        CefRefPtr<RecordingCallback> callback = new RecordingCallback(answer);
        // The answer is read as soon as OnQuery returns, so the handler has to reply within the
        // call. A callback used later would write into a local that is gone. The frame is released
        // with the last reference to it.
        answer.handled = target.OnQuery(nullptr, new AppFrame(), 1, request, false, callback);
        return answer;
    }
    Answer ask(const std::string& request) { return ask(handler, request); }

    // Asks for a method with the given parameters and expects the null answer.
    void expectNull(const std::string& method, const std::string& parameters)
    {
        // The parameters are pasted in as raw JSON, so a caller can pass an object, an array or a
        // bare null, and must quote strings itself.
        const Answer answer = ask("{\"method\": \"" + method + "\", \"parameters\": " + parameters + "}");
        EXPECT_TRUE(answer.handled);
        EXPECT_TRUE(answer.success) << answer.errorMessage;
        EXPECT_EQ("null\n", answer.response);
    }

    // Declared before the handler, so it is built first and destroyed last; the handler's raw
    // pointer to it stays valid for the handler's whole life.
    bremmel_test::FakeProgressBar bar;
    CQueryHandlerProgressBar handler;
};

TEST_F(CQueryHandlerProgressBarTest, OffersItsMethodsAndTheBarFeature)
{
    // The reply is compared as exact text: the names in alphabetical order, the listing method
    // itself among them, and the newline that ends each JSON reply.
    EXPECT_EQ("[\"setProgress\",\"setState\",\"setStyle\",\"setVisible\",\"supportedMethods\"]\n",
              ask("{\"method\": \"supportedMethods\"}").response);

    const Poco::Any feature = handler.GetFeatureIface(bremmel::FEATURE_PROGRESS_BAR_BRIDGE);
    ASSERT_FALSE(feature.empty());
    // AnyCast needs the exact type stored in the Any, here a pointer to the interface and not to
    // the handler class. The static_cast gives the address of that interface part for the
    // comparison.
    EXPECT_EQ(static_cast<bremmel::IProgressBarBridge*>(&handler),
              Poco::AnyCast<bremmel::IProgressBarBridge*>(feature));
    for (const auto id : {bremmel::FEATURE_DRAG_HANDLER, bremmel::FEATURE_APP_LIFECYCLE_EVENTS_HANDLER,
                          bremmel::FEATURE_TRANSFER_PROGRESS_REPORTER})
        EXPECT_TRUE(handler.GetFeatureIface(id).empty()) << id;
}

TEST_F(CQueryHandlerProgressBarTest, RegistryHoldsTheDockBridgeUnderItsName)
{
    bremmel::CQueryHandlersRegistry* registry = bremmel::CQueryHandlersRegistry::getInstance();
    bremmel::HandlersInit::init(true);
    // This shared pointer keeps the handler alive after unregisterAll() below has dropped the
    // registry's own entry.
    Poco::SharedPtr<bremmel::IQueryHandler> dock = registry->getHandlers()["dockProgressBarBridge_IPC"];
    ASSERT_FALSE(dock.isNull());
    const Poco::Any feature = dock->GetFeatureIface(bremmel::FEATURE_PROGRESS_BAR_BRIDGE);
    ASSERT_FALSE(feature.empty());
    Poco::AnyCast<bremmel::IProgressBarBridge*>(feature)->setProgressBar(&bar);
    auto* registered = dynamic_cast<CQueryHandlerProgressBar*>(dock.get());
    ASSERT_NE(nullptr, registered);
    EXPECT_TRUE(ask(*registered, "{\"method\": \"setState\", \"parameters\": {\"state\": \"pause\"}}").success);
    // Empties the shared registry again so that later tests don't meet handlers from this one.
    registry->unregisterAll();
    EXPECT_EQ(std::vector<std::string>{"state 3"}, bar.calls);
}

TEST_F(CQueryHandlerProgressBarTest, ValidRequestsReachTheBarUnchanged)
{
    const struct
    {
        const char* method;
        const char* parameters;
        // What the fake bar should have recorded. The bridge passes a percentage on without
        // capping it at 100, up to 4294967295, the largest 32-bit unsigned value; one more is
        // refused in the next test.
        const char* call;
    } cases[] = {
        {"setVisible", "{\"visible\": true}", "visible 1"},
        {"setVisible", "{\"visible\": false}", "visible 0"},
        {"setState", "{\"state\": \"normal\"}", "state 1"},
        {"setState", "{\"state\": \"error\"}", "state 2"},
        {"setState", "{\"state\": \"pause\"}", "state 3"},
        {"setProgress", "{\"percentTransferred\": 0}", "percent 0"},
        {"setProgress", "{\"percentTransferred\": 42}", "percent 42"},
        {"setProgress", "{\"percentTransferred\": 150}", "percent 150"},
        {"setProgress", "{\"percentTransferred\": 4294967295}", "percent 4294967295"},
        // A whole number written as a fraction is still one.
        {"setProgress", "{\"percentTransferred\": 7.0, \"other\": 1}", "percent 7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.parameters);
        // Without this, the calls of earlier cases would remain in the list, and the comparison
        // with exactly one call would fail.
        bar.calls.clear();
        expectNull(c.method, c.parameters);
        EXPECT_EQ(std::vector<std::string>{c.call}, bar.calls);
    }
}

TEST_F(CQueryHandlerProgressBarTest, MissingOrMistypedParametersFailAndLeaveTheBarAlone)
{
    const struct
    {
        const char* method;
        const char* parameters;
        // The method and parameter named in the error text. State names are case-sensitive, so
        // "PAUSE" fails, and the number 3 fails too although "pause" reaches the bar as state 3.
        // Parameters that are no object at all are reported like an absent member.
        const char* function;
        const char* param;
    } cases[] = {
        {"setVisible", "{\"visible\": \"true\"}", "setVisible", "visible"},
        {"setVisible", "{\"visible\": 1}", "setVisible", "visible"},
        {"setVisible", "{}", "setVisible", "visible"},
        {"setVisible", "null", "setVisible", "visible"},
        {"setVisible", "[true]", "setVisible", "visible"},
        {"setState", "{\"state\": \"PAUSE\"}", "setState", "state"},
        {"setState", "{\"state\": 3}", "setState", "state"},
        {"setState", "{\"state\": \"\"}", "setState", "state"},
        {"setState", "\"pause\"", "setState", "state"},
        {"setProgress", "{\"percentTransferred\": -1}", "setProgress", "percentTransferred"},
        {"setProgress", "{\"percentTransferred\": \"50\"}", "setProgress", "percentTransferred"},
        {"setProgress", "{\"percentTransferred\": 50.5}", "setProgress", "percentTransferred"},
        {"setProgress", "{\"percentTransferred\": 4294967296}", "setProgress", "percentTransferred"},
        {"setProgress", "{\"percentTransferred\": true}", "setProgress", "percentTransferred"},
        {"setProgress", "{\"percent\": 5}", "setProgress", "percentTransferred"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.parameters);
        const Answer answer =
            ask("{\"method\": \"" + std::string(c.method) + "\", \"parameters\": " + c.parameters + "}");
        EXPECT_TRUE(answer.handled);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(-1, answer.errorCode);
        EXPECT_EQ(kFailurePrefix + "Json arg is missing or has wrong format. Func: " + c.function +
                      ",  param: " + c.param,
                  answer.errorMessage);
    }
    // The list is not cleared between the cases, so this one check covers all of them.
    EXPECT_TRUE(bar.calls.empty());
    EXPECT_NE(std::string::npos,
              appLog().find("[Error] Exception when executing query: Json arg is missing or has wrong format. Func: "
                            "setState,  param: state\n"));
}

// Before the bar is handed over, requests are still checked but change nothing.
TEST_F(CQueryHandlerProgressBarTest, WithoutABarRequestsAreCheckedAndIgnored)
{
    // Null is allowed and detaches the bar that SetUp handed over.
    handler.setProgressBar(nullptr);
    expectNull("setVisible", "{\"visible\": true}");
    expectNull("setState", "{\"state\": \"error\"}");
    expectNull("setProgress", "{\"percentTransferred\": 10}");
    expectNull("setStyle", "{\"frame\": {\"lineWidthPx\": 9}}");
    // A wrong state name still fails here, so the parameters are checked whether or not there is a
    // bar.
    EXPECT_FALSE(ask("{\"method\": \"setState\", \"parameters\": {\"state\": \"nope\"}}").success);
    EXPECT_TRUE(bar.calls.empty());
    EXPECT_NE(std::string::npos, appLog().find("[Warning] setStyle: Progress bar is not set!\n"));

    handler.setProgressBar(&bar);
    expectNull("setVisible", "{\"visible\": true}");
    // Only the request made after the hand-over arrives; those ignored before are not kept and
    // replayed.
    EXPECT_EQ(std::vector<std::string>{"visible 1"}, bar.calls);
}

TEST_F(CQueryHandlerProgressBarTest, StyleWithoutPlatformSupportIsRefused)
{
    CQueryHandlerProgressBar plain(&noStyling);
    // The bar is set, so the refusal can come only from the platform check. The page still gets a
    // successful null answer, and just the log tells of it.
    plain.setProgressBar(&bar);
    const Answer answer = ask(plain, "{\"method\": \"setStyle\", \"parameters\": {\"frame\": {\"lineWidthPx\": 9}}}");
    EXPECT_TRUE(answer.success);
    EXPECT_EQ("null\n", answer.response);
    EXPECT_TRUE(bar.calls.empty());
    EXPECT_NE(std::string::npos,
              appLog().find("[Information] setStyle: Progress bar styling is not supported by the platform!\n"));
}

// Each request starts from the bar's current style (the default one) and is set in one call.
TEST_F(CQueryHandlerProgressBarTest, StyleReplacesOnlyTheGivenMembers)
{
    const IGlobalProgressBar::Style initial;
    struct Case
    {
        const char* parameters;
        // Applies the expected edits to a copy of the default style. The whole style is then
        // compared, so a member changed by mistake is noticed as well.
        std::function<void(IGlobalProgressBar::Style&)> change;
        // Null means that the case expects no particular warning and the log is not searched.
        const char* warning = nullptr;
    };
    const Case cases[] = {
        {"{\"stateColors\": {\"error\": \"#00ff7F\"}}",
         [](IGlobalProgressBar::Style& s) {
             // The text is read as three hexadecimal pairs in either letter case: 00, ff and 7F
             // give 0, 255 and 127.
             s.stateColors[IGlobalProgressBar::Error] = {0, 255, 127};
         }},
        {"{\"stateColors\": {\"normal\": {\"r\": 1, \"g\": 2, \"b\": 3}, \"pause\": 16744448}}",
         [](IGlobalProgressBar::Style& s) {
             s.stateColors[IGlobalProgressBar::Normal] = {1, 2, 3};
             // A number holds red, green and blue from the third byte down: 16744448 is 0xFF8000,
             // so 255, 128 and 0.
             s.stateColors[IGlobalProgressBar::Pause] = {255, 128, 0};
         }},
        // Bits above the three low bytes are ignored; components are kept in 8 bits.
        {"{\"frame\": {\"color\": 1526693888}, \"stateColors\": {\"error\": 12901646337}}",
         [](IGlobalProgressBar::Style& s) {
             // 1526693888 is 0x5AFF8000; the top byte 0x5A is dropped and FF, 80 and 00 remain.
             s.frame.color = {255, 128, 0};
             // 12901646337 is 0x300FF8001, more than 32 bits can hold, and still only its low
             // bytes FF, 80 and 01 count.
             s.stateColors[IGlobalProgressBar::Error] = {255, 128, 1};
         }},
        {"{\"frame\": {\"color\": {\"r\": 300, \"g\": 255, \"b\": 256}}}",
         [](IGlobalProgressBar::Style& s) {
             // Object components wrap instead of being capped: 300 - 256 = 44, and 256 becomes 0.
             s.frame.color = {44, 255, 0};
         }},
        {"{\"frame\": {\"lineWidthPx\": 258, \"rounded\": false, \"color\": \"#ABCDEF\"}}",
         [](IGlobalProgressBar::Style& s) {
             // The width is cut to 8 bits like the colours: 258 - 256 = 2.
             s.frame.lineWidthPx = 2;
             s.frame.bRounded = false;
             s.frame.color = {0xAB, 0xCD, 0xEF};
         }},
        // A colour text of the wrong shape only warns; the rest of the request still applies.
        {"{\"frame\": {\"lineWidthPx\": 5}, \"stateColors\": {\"error\": \"#fff0\"}}",
         [](IGlobalProgressBar::Style& s) { s.frame.lineWidthPx = 5; },
         "Color string specified doesn't have length of 7"},
        {"{\"stateColors\": {\"error\": \"x00ff00\", \"normal\": \"#000000\"}}",
         [](IGlobalProgressBar::Style& s) {
             // "x00ff00" has the right length of 7 and so gets as far as the check for "#". The
             // valid colour beside it is still applied.
             s.stateColors[IGlobalProgressBar::Normal] = {0, 0, 0};
         },
         "Color string specified doesn't start with #"},
        // Members of the wrong type, unknown state names and values that are no colour change nothing.
        {"{\"frame\": {\"lineWidthPx\": -1, \"rounded\": 0, \"color\": true}, \"stateColors\": {\"PAUSE\": "
         "\"#000000\", \"other\": 1, \"error\": 1.5, \"normal\": [1, 2, 3]}}",
         [](IGlobalProgressBar::Style&) {}},
        {"{\"frame\": 7, \"stateColors\": [\"#000000\"]}", [](IGlobalProgressBar::Style&) {}},
        {"null", [](IGlobalProgressBar::Style&) {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.parameters);
        // The handler starts from the bar's current style, so colours set by one case would
        // otherwise carry over into the next.
        bar.style = initial;
        bar.calls.clear();
        expectNull("setStyle", c.parameters);
        IGlobalProgressBar::Style expected = initial;
        c.change(expected);
        EXPECT_TRUE(sameStyle(expected, bar.style)) << describe(bar.style);
        // The style is set once even when the request changes nothing in it.
        EXPECT_EQ(std::vector<std::string>{"style"}, bar.changes());
        if (c.warning)
        {
            // Each warning text belongs to one case of the table, so a match can't stem from
            // another case.
            EXPECT_NE(std::string::npos, appLog().find(std::string("[Warning] ") + c.warning + "\n"));
        }
    }
}

TEST_F(CQueryHandlerProgressBarTest, StateWithoutAColourStartsFromBlack)
{
    bar.style.stateColors.clear();
    // "#12" is too short and is refused, yet its state still ends up in the map with the black it
    // started from.
    expectNull("setStyle", "{\"stateColors\": {\"pause\": {\"r\": 9, \"g\": 8, \"b\": 7}, \"error\": \"#12\"}}");
    // Has to come before the lookups below, because operator[] would itself add an absent state
    // and hide the difference.
    ASSERT_EQ(2U, bar.style.stateColors.size());
    // The parentheses around the colour keep the commas in its braces from being taken as
    // separators of macro arguments.
    EXPECT_TRUE((Color{9, 8, 7}) == bar.style.stateColors[IGlobalProgressBar::Pause]);
    EXPECT_TRUE((Color{0, 0, 0}) == bar.style.stateColors[IGlobalProgressBar::Error]);
}

// A bad colour fails the whole request: nothing of it reaches the bar, not even the parts before it.
TEST_F(CQueryHandlerProgressBarTest, BadColourFailsTheRequestAndKeepsTheStyle)
{
    // These are faults that fail the request. A value of a wrong JSON type is skipped and a text
    // of the wrong length or first character only warns, whereas an object without a usable
    // component or a "#" text of full length with a bad pair raises an error.
    const struct
    {
        const char* colour;
        const char* message;
    } cases[] = {
        {"{\"r\": 1, \"g\": 2}", "Json arg is missing or has wrong format. Func: colorObjectToBm,  param: b"},
        {"{\"r\": -1, \"g\": 2, \"b\": 3}",
         "Json arg is missing or has wrong format. Func: colorObjectToBm,  param: r"},
        {"{\"r\": 1, \"g\": \"2\", \"b\": 3}",
         "Json arg is missing or has wrong format. Func: colorObjectToBm,  param: g"},
        {"\"#12zz56\"", "Color string specified is not hexadecimal"},
        {"\"#1234g6\"", "Color string specified is not hexadecimal"},
        // Signs, blanks and half numbers are no hexadecimal pairs either.
        {"\"#-10000\"", "Color string specified is not hexadecimal"},
        {"\"#+1ffff\"", "Color string specified is not hexadecimal"},
        {"\"# 1ffff\"", "Color string specified is not hexadecimal"},
        {"\"#1 ffff\"", "Color string specified is not hexadecimal"},
    };
    const IGlobalProgressBar::Style initial;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.colour);
        bar.calls.clear();
        // The valid line width stands beside the bad colour to show that it is not applied on its
        // own.
        const std::string parameters =
            std::string("{\"frame\": {\"lineWidthPx\": 9}, \"stateColors\": {\"error\": ") + c.colour + "}}";
        const Answer answer = ask("{\"method\": \"setStyle\", \"parameters\": " + parameters + "}");
        EXPECT_TRUE(answer.handled);
        EXPECT_FALSE(answer.success);
        EXPECT_EQ(-1, answer.errorCode);
        EXPECT_EQ(kFailurePrefix + c.message, answer.errorMessage);
        EXPECT_TRUE(bar.changes().empty());
        // The style is not reset between cases, so a change that slipped through in one would also
        // show in those after it.
        EXPECT_TRUE(sameStyle(initial, bar.style)) << describe(bar.style);
    }
    // The handler goes on as before.
    expectNull("setStyle", "{\"frame\": {\"lineWidthPx\": 9}}");
    EXPECT_EQ(9, bar.style.frame.lineWidthPx);
}

// The dock tile itself, through the bridge.
class ProgressBarBridgeOnTheDockTest : public CQueryHandlerProgressBarTest
{
protected:
    void SetUp() override
    {
        CQueryHandlerProgressBarTest::SetUp();
        // Replaces the fake bar that the base SetUp has just handed over, so this must come after
        // it.
        handler.setProgressBar(dock.get());
    }

    macos_shim::DockTile& tile() { return macos_shim::Application::shared().dockTile(); }

    // The bar view's fills in the tile's last drawing.
    std::vector<macos_shim::DrawOp> fills()
    {
        std::vector<macos_shim::DrawOp> ops;
        const std::shared_ptr<macos_shim::View>& content = tile().contentView();
        if (!content || content->subviews().empty())
            return ops;
        for (const macos_shim::DrawOp& op : tile().lastDrawing().ops)
            if (op.view == content->subviews()[0].get() && op.kind == macos_shim::DrawOp::Kind::Fill)
                ops.push_back(op);
        return ops;
    }

    // Created with the fixture, hence before SetUp passes it on. The fixture keeps ownership and
    // the handler gets only the raw pointer.
    std::unique_ptr<IGlobalProgressBar> dock{IGlobalProgressBar::create(nullptr)};
};

TEST_F(ProgressBarBridgeOnTheDockTest, PageShowsFillsColoursAndHidesTheBar)
{
    expectNull("setVisible", "{\"visible\": true}");
    ASSERT_TRUE(tile().contentView());
    expectNull("setState", "{\"state\": \"error\"}");
    expectNull("setProgress", "{\"percentTransferred\": 50}");
    ASSERT_FALSE(fills().empty());
    // Components are divided by 256, not 255, so full red is 255.0 / 256 and slightly below 1. The
    // last fill drawn is the one that shows the progress.
    EXPECT_EQ((macos_shim::Color{255.0 / 256, 0, 0, 1}), fills().back().color);
    // The default frame of 2 leaves 122 points inside; half of it is filled.
    EXPECT_EQ(61, fills().back().rect.width);

    expectNull("setStyle", "{\"frame\": {\"lineWidthPx\": 0}, \"stateColors\": {\"error\": \"#0000ff\"}}");
    expectNull("setProgress", "{\"percentTransferred\": 50}");
    EXPECT_EQ((macos_shim::Color{0, 0, 255.0 / 256, 1}), fills().back().color);
    // Without a frame the 2 points on each side are regained: 122 + 4 = 126, and half of that is
    // 63.
    EXPECT_EQ(63, fills().back().rect.width);

    // A failed style request leaves the look as it was.
    EXPECT_FALSE(ask("{\"method\": \"setStyle\", \"parameters\": {\"frame\": {\"lineWidthPx\": 4}, "
                     "\"stateColors\": {\"error\": \"#zz0000\"}}}")
                     .success);
    expectNull("setProgress", "{\"percentTransferred\": 100}");
    EXPECT_EQ((macos_shim::Color{0, 0, 255.0 / 256, 1}), fills().back().color);
    // Had the refused width of 4 been taken over, 126 - 8 = 118 points would be filled here.
    EXPECT_EQ(126, fills().back().rect.width);

    expectNull("setVisible", "{\"visible\": false}");
    // Hiding the bar takes the content view off the tile again.
    EXPECT_FALSE(tile().contentView());
}

} // namespace
