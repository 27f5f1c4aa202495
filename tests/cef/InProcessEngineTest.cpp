/*
 * Runs the CEF calls of a browser host against InProcessEngine and checks which callbacks a client
 * gets, and in what order. A test calls the fixture's initialize, makes requests such as
 * CreateBrowser or LoadURL, and turns the message loop with pumpUntil until the outcome is in.
 * RecordingClient writes callbacks down as short strings in its events, so order and count can be
 * compared as text. InProcessEngine::instance is fetched after initialize and scripts what a real
 * page or network would do: load errors, child frames, popups, held closes.
 */
#include "tests/support/CefTestSupport.h"

#include "tests/support/TempDir.h"

#include <fstream>

using cef_shim::InProcessEngine;
using cef_test::CefTest;
using cef_test::pumpUntil;
using cef_test::RecordingClient;
using cef_test::RouterApp;

TEST_F(CefTest, InitializePostsContextReadyOnceAndRefusesASecondStart)
{
    CefRefPtr<RouterApp> app = new RouterApp();
    ASSERT_TRUE(initialize(app.get()));
    // The start has only queued the notice: the app hears of its context when the loop turns, not
    // from inside initialize.
    EXPECT_EQ(0, app->contextInitialized);
    // The engine is still running from the first call, so this start is refused and must not queue
    // a second notice.
    EXPECT_FALSE(initialize(app.get()));
    ASSERT_TRUE(pumpUntil([&] { return app->contextInitialized == 1; }));
    // pumpUntil stops as soon as the count is 1. One more turn gives a second notice the chance to
    // arrive, so the next check means something.
    CefDoMessageLoopWork();
    EXPECT_EQ(1, app->contextInitialized);
}

TEST_F(CefTest, InitializeFailsWithoutPostingAnything)
{
    bremmel_test::TempDir dir;
    const std::string blocker = dir.path() + "/file";
    std::ofstream(blocker) << "x";
    CefSettings settings;
    // The path leads through a regular file, so no cache directory can be made there and the start
    // fails. The stream above is a temporary, closed at the end of its statement, so the file
    // exists by now.
    settings.cache_path = blocker + "/Cache";

    CefRefPtr<RouterApp> app = new RouterApp();
    EXPECT_FALSE(initialize(app.get(), settings));
    // Default settings follow, so this second failure comes from the engine's switch alone and not
    // from the cache path.
    InProcessEngine::failNextStart();
    EXPECT_FALSE(initialize(app.get()));
    // A notice queued by either failed start would be delivered in this turn.
    CefDoMessageLoopWork();
    EXPECT_EQ(0, app->contextInitialized);
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), new RecordingClient(), "https://app.test/",
                                               CefBrowserSettings(), nullptr));
    // The failure is not sticky.
    EXPECT_TRUE(initialize(app.get()));
}

TEST_F(CefTest, BrowserIsCreatedThenNavigatesAndLoads)
{
    ASSERT_TRUE(initialize(nullptr));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "https://app.test/index",
                                              CefBrowserSettings(), nullptr));
    // CreateBrowser has answered true, yet the client has heard nothing: its callbacks wait for
    // the loop.
    EXPECT_TRUE(client->events.empty());
    ASSERT_TRUE(pumpUntil([&] { return client->events.size() == 3; }));
    EXPECT_EQ(
        (std::vector<std::string>{"created", "browse https://app.test/index", "loadend https://app.test/index 200"}),
        client->events);
    CefRefPtr<CefBrowser> browser = client->browsers.front();
    EXPECT_FALSE(browser->IsPopup());
    EXPECT_TRUE(browser->GetMainFrame()->IsMain());
    // The way from the browser to its host and back must lead to the same browser, as told by
    // IsSame.
    EXPECT_TRUE(browser->GetHost()->GetBrowser()->IsSame(browser));
    EXPECT_NE(nullptr, browser->GetHost()->GetWindowHandle());
}

TEST_F(CefTest, LoadOutcomesFollowTheScriptAndACancelledNavigationCommitsNothing)
{
    ASSERT_TRUE(initialize(nullptr));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowser> browser = openBrowser(client, "https://app.test/");
    ASSERT_TRUE(browser);
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();
    // Scripted loads go by the start of the URL, and the longer entry wins: /page?x=1 falls under
    // the first entry and fails, /ok/1 falls under both and takes the second. An empty outcome is
    // a plain success with status 200.
    engine->scriptLoad("https://bad.test/", {ERR_CERT_AUTHORITY_INVALID, "ERR_CERT_AUTHORITY_INVALID", 0});
    engine->scriptLoad("https://bad.test/ok", {});

    client->events.clear();
    browser->GetMainFrame()->LoadURL("https://bad.test/page?x=1");
    ASSERT_TRUE(pumpUntil([&] { return client->events.size() == 2; }));
    // Entry 0 is the browse notice that comes before the load, so the outcome is entry 1. -202 is
    // the number of ERR_CERT_AUTHORITY_INVALID.
    EXPECT_EQ("loaderror -202 ERR_CERT_AUTHORITY_INVALID https://bad.test/page?x=1", client->events[1]);

    client->events.clear();
    browser->GetMainFrame()->LoadURL("https://bad.test/ok/1");
    ASSERT_TRUE(pumpUntil([&] { return client->events.size() == 2; }));
    EXPECT_EQ("loadend https://bad.test/ok/1 200", client->events[1]);

    // Answering true cancels the navigation, here for URLs that contain "blocked".
    client->blockNavigation = [](const std::string& url) { return url.find("blocked") != std::string::npos; };
    client->events.clear();
    browser->GetMainFrame()->LoadURL("https://app.test/blocked");
    ASSERT_TRUE(pumpUntil([&] { return client->events.size() == 1; }));
    // The browse notice is in already. Two further turns would bring a load end or load error if
    // the cancelled navigation went on.
    CefDoMessageLoopWork();
    CefDoMessageLoopWork();
    EXPECT_EQ((std::vector<std::string>{"browse https://app.test/blocked"}), client->events);
    // The frame keeps the URL of the last load that was committed.
    EXPECT_EQ("https://bad.test/ok/1", browser->GetMainFrame()->GetURL().ToString());
}

TEST_F(CefTest, CloseRunsDoCloseThenBeforeCloseUnlessWithheld)
{
    ASSERT_TRUE(initialize(nullptr));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowser> browser = openBrowser(client, "https://app.test/");
    ASSERT_TRUE(browser);
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();

    // DoClose answering true keeps the window.
    client->keepWindowOnClose = true;
    client->events.clear();
    browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("doclose"); }));
    // A close that went on despite DoClose would report itself in this turn.
    CefDoMessageLoopWork();
    EXPECT_FALSE(client->saw("beforeclose"));

    client->keepWindowOnClose = false;
    // The engine now holds the final step back: the close gets as far as withheldCloses and the
    // client is not told.
    engine->withholdBeforeClose(true);
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(pumpUntil([&] { return engine->withheldCloses().size() == 1; }));
    EXPECT_FALSE(client->saw("beforeclose"));
    // Until the client gets beforeclose the browser is not gone, so a frame reference taken
    // earlier still answers as valid.
    EXPECT_TRUE(frame->IsValid());

    // Lifting the hold lets the waiting close finish, with no second call of CloseBrowser.
    engine->withholdBeforeClose(false);
    ASSERT_TRUE(pumpUntil([&] { return client->saw("beforeclose"); }));
    // References held past the close stay usable as objects but lead nowhere: the frame is
    // invalid, frame and browser lookups answer null, and messages are refused.
    EXPECT_FALSE(frame->IsValid());
    EXPECT_EQ(nullptr, browser->GetMainFrame().get());
    EXPECT_EQ(nullptr, browser->GetHost()->GetBrowser().get());
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("x")));
}

TEST_F(CefTest, ScriptsAreRecordedPerFrameNotRun)
{
    ASSERT_TRUE(initialize(nullptr));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowser> browser = openBrowser(client, "https://app.test/");
    ASSERT_TRUE(browser);
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();
    // The call answers the new frame's identifier. Its page loads through the loop, so the test
    // waits for that load before it looks the frame up.
    const std::int64_t sub = engine->attachFrame(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(),
                                                 "ad", "https://ads.test/");
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend https://ads.test/ 200"); }));
    CefRefPtr<CefFrame> subFrame = browser->GetFrame(sub);
    ASSERT_TRUE(subFrame);
    EXPECT_FALSE(subFrame->IsMain());
    EXPECT_EQ(browser->GetMainFrame()->GetIdentifier(), subFrame->GetParent()->GetIdentifier());

    browser->GetMainFrame()->ExecuteJavaScript("window.a(1);", "https://app.test/", 0);
    subFrame->ExecuteJavaScript("window.b(2);", "https://ads.test/", 3);
    // Scripts go through the loop as well, so none is on record straight after the calls.
    EXPECT_TRUE(engine->executedScripts().empty());
    ASSERT_TRUE(pumpUntil([&] { return engine->executedScripts().size() == 2; }));
    // The engine's list holds both scripts; a PageDriver shows those of its own frame, so window.b
    // is absent here.
    EXPECT_EQ((std::vector<std::string>{"window.a(1);"}),
              cef_shim::PageDriver(browser->GetMainFrame()).executedScripts());
    // The record keeps the order of the calls, so index 1 is the child frame's script with the URL
    // and start line given above.
    const InProcessEngine::ExecutedScript second = engine->executedScripts()[1];
    EXPECT_EQ(sub, second.frameId);
    EXPECT_EQ("https://ads.test/", second.scriptUrl);
    EXPECT_EQ(3, second.startLine);
}

TEST_F(CefTest, PopupsAskTheOpenerAndRenderEndsReachTheClient)
{
    ASSERT_TRUE(initialize(nullptr));
    CefRefPtr<RecordingClient> client = new RecordingClient();
    CefRefPtr<CefBrowser> browser = openBrowser(client, "https://app.test/");
    ASSERT_TRUE(browser);
    std::shared_ptr<InProcessEngine> engine = InProcessEngine::instance();
    // No client is named for the popup; its events arrive at the opener's client, which is why one
    // client sees both browsers.
    engine->openPopup(browser->GetIdentifier(), browser->GetMainFrame()->GetIdentifier(), "https://help.test/",
                      CefPopupFeatures());
    ASSERT_TRUE(pumpUntil([&] { return client->saw("loadend https://help.test/ 200"); }));
    EXPECT_TRUE(client->saw("created popup"));
    EXPECT_TRUE(client->browsers.back()->IsPopup());

    engine->terminateRenderProcess(browser->GetIdentifier(), TS_PROCESS_CRASHED);
    // 2 is the value of TS_PROCESS_CRASHED.
    EXPECT_TRUE(pumpUntil([&] { return client->saw("terminated 2"); }));
}

TEST_F(CefTest, CertificateErrorsFailLoadsUnlessTheSettingsIgnoreThem)
{
    // Each round is a whole engine life from initialize to CefShutdown, since the setting is
    // handed over at the start.
    for (const int ignore : {0, 1})
    {
        CefSettings settings;
        settings.ignore_certificate_errors = ignore;
        ASSERT_TRUE(initialize(nullptr, settings));
        // The same error is scripted in both rounds, so the setting alone decides between
        // loaderror and loadend 200.
        InProcessEngine::instance()->scriptLoad("https://self-signed.test/",
                                                {ERR_CERT_AUTHORITY_INVALID, "ERR_CERT_AUTHORITY_INVALID", 0});
        CefRefPtr<RecordingClient> client = new RecordingClient();
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "https://self-signed.test/",
                                                  CefBrowserSettings(), nullptr));
        ASSERT_TRUE(pumpUntil([&] { return client->events.size() == 3; })) << ignore;
        EXPECT_EQ(ignore ? "loadend https://self-signed.test/ 200"
                         : "loaderror -202 ERR_CERT_AUTHORITY_INVALID https://self-signed.test/",
                  client->events[2]);
        // Without this the next round's initialize would be refused, as a second start is while
        // the engine runs.
        CefShutdown();
    }
}
