#include "BmCefHandlerFixture.h"

#include "bm-mac/Bremmel-CEF/Bridge/GlobalTransferProgressReporter.h"
#include "shims/cef/CefValues.h"
#include "shims/macos/ContentView.h"
#include "tests/app/Bridge/FakeProgressBar.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace browser_client_test;
using cef_test::pumpUntil;

namespace
{

macos_shim::ContentView* viewOf(const CefRefPtr<CefBrowser>& browser)
{
    return static_cast<macos_shim::ContentView*>(browser->GetHost()->GetWindowHandle());
}

} // namespace

// The main browser gets the bridges, hands each the managers and the client, and loads the web
// application after the loading page; the page's bridges answer once it is there.
TEST_F(BrowserClientTest, MainBrowserRegistersTheBridgesAndLoadsTheWebApplication)
{
    startFramework();
    createClientWithApp();

    EXPECT_EQ(1, m_record->globalObjectsSet);
    EXPECT_TRUE(m_record->objects.browser && m_record->objects.browser->IsSame(mainBrowser()));
    EXPECT_FALSE(m_record->objects.uploadManager.isNull());
    EXPECT_FALSE(m_record->objects.downloadManager.isNull());
    EXPECT_EQ(static_cast<bremmel::IWebAppLifeCycleCallback*>(m_client.get()),
              m_record->objects.webAppLifeCycleCallback);
    EXPECT_TRUE(m_record->objects.platformInit);
    EXPECT_TRUE(m_record->objects.userNotificationHandler);
    EXPECT_EQ(1, m_events.initialPageLoads);
    EXPECT_FALSE(m_client->isInitialized());
    EXPECT_EQ(m_client.get(), BmCefHandler::GetInstance());

    cef_shim::PageDriver page(mainFrame());
    for (const std::string& bridge : bremmel::HandlersInit::bridgeNames())
    {
        const int id = page.query(bridge, R"({"method":"supportedMethods"})");
        ASSERT_NE(0, id) << bridge;
        const auto answer = page.waitForAnswer(id);
        ASSERT_TRUE(answer) << bridge;
        EXPECT_TRUE(answer->success) << bridge << " " << answer->errorMessage;
    }

    const std::string log = appLog();
    for (const char* line : {"[Information] Browser instance created!", "[Trace] Creating upload manager",
                             "[Trace] Registring query handler with CEF: uploadManagerBridge_IPC",
                             "[Information] Trying to load main app using URL: https://app.test/web/",
                             "[Information] Exit: OnAfterCreated"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

// Where the main frame may go once the web application is loaded; sub-frames go anywhere. Addresses
// in the log lose their query and fragment.
TEST_F(BrowserClientTest, MainFrameStaysOnTheApplicationsAddresses)
{
    startFramework();
    createClientWithApp();
    struct Case
    {
        std::string url;
        bool allowed;
        const char* logged; // a line the decision writes, or null for none
    };
    const Case cases[] = {
        {appUrl() + "bucket/42?token=secret-1", true, nullptr},
        {"http://app.test:8080/other?token=secret-2", true,
         "[Warning] Application tried to navigate to URL: http://app.test:8080/other. Navigation allowed, since "
         "it's in the same domain."},
        {localPageUrl(true), true, nullptr},
        {localPageUrl(false), true, nullptr},
        {"https://elsewhere.test/page?token=secret-3#frag", false,
         "[Error] Application tried to navigate to URL: https://elsewhere.test/page. Navigation blocked."},
        {"https://app.test.elsewhere.test/", false,
         "[Error] Application tried to navigate to URL: https://app.test.elsewhere.test/. Navigation blocked."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        // Back to the application first, so every case starts from there.
        engine->navigateFromPage(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), appUrl());
        ASSERT_TRUE(pumpUntil([&] { return mainFrame()->GetURL().ToString() == appUrl(); }));
        engine->navigateFromPage(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), c.url);
        if (c.allowed)
        {
            ASSERT_TRUE(pumpUntil([&] { return mainFrame()->GetURL().ToString() == c.url; }));
        }
        else
        {
            ASSERT_TRUE(waitForLog(c.logged));
            // A navigation started after the refused one commits: the refused one never did.
            engine->navigateFromPage(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), appUrl() + "x");
            ASSERT_TRUE(pumpUntil([&] { return mainFrame()->GetURL().ToString() == appUrl() + "x"; }));
        }
        if (c.logged)
        {
            EXPECT_TRUE(logHas(c.logged));
        }
    }
    const std::int64_t sub = engine->attachFrame(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), "ad",
                                                 "https://elsewhere.test/embedded");
    ASSERT_TRUE(pumpUntil([&] { return engine->context(mainBrowser()->GetIdentifier(), sub) != nullptr; }));
    EXPECT_EQ(std::string::npos, appLog().find("secret-"));
}

TEST_F(BrowserClientTest, EveryNavigationIsAllowedWithoutAnApplicationAddress)
{
    m_globalSettings = makeGlobalSettings({{AppGlobalSettings::AppBaseUrl, ""}});
    startFramework();
    createClient();
    ASSERT_TRUE(waitForLog("[Error] Failed to obtain app url"));
    engine->navigateFromPage(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), "https://any.test/");
    ASSERT_TRUE(pumpUntil([&] { return mainFrame()->GetURL().ToString() == "https://any.test/"; }));
}

// Only a failed load of the application's own address shows the error page.
TEST_F(BrowserClientTest, FailedApplicationLoadShowsTheErrorPage)
{
    startFramework();
    engine->scriptLoad(appUrl(), {ERR_CONNECTION_REFUSED, "ERR_CONNECTION_REFUSED", 0});
    createClient();
    ASSERT_TRUE(pumpUntil([&] { return mainFrame()->GetURL().ToString() == localPageUrl(true); }));
    EXPECT_TRUE(logHas("[Error] Failed to load frame. Error code: -102. Error description: ERR_CONNECTION_REFUSED. "
                       "Failed URL: https://app.test/web/\n"));
    EXPECT_TRUE(logHas("[Error] Failed to load web app!"));

    // Another form of the address fails too, but changes nothing.
    const std::string other = appUrl() + "page?token=secret";
    engine->navigateFromPage(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), other);
    ASSERT_TRUE(waitForLog("Failed URL: https://app.test/web/page\n"));
    CefDoMessageLoopWork();
    EXPECT_EQ(other, mainFrame()->GetURL().ToString());
    EXPECT_EQ(std::string::npos, appLog().find("secret"));
}

// Navigations asked for before the application is ready wait for it and then run in order; the
// address stays one script string whatever it holds. The page's life-cycle start reaches every bridge
// and files handed over before it are replayed.
TEST_F(BrowserClientTest, StartupRunsDeferredNavigationsAndHandsOverInitialFiles)
{
    startFramework();
    bremmel::InitialFilesContainer& initial = bremmel::InitialFilesContainer::getInstance();
    initial.appendFilePath("/Users/u/a.txt");
    initial.appendFilePath("/Users/u/b c.txt");
    initial.setComplete(true);
    initial.setDefer(false);
    createClientWithApp();
    m_client->navigateToSendFilesPage();
    m_client->navigateToAddress("/it's\\odd\n</script>");
    m_client->navigateToShareFilesPage();
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(logHas("[Error] Failed to navigate to requested URL, since there are no active browsers or app is not "
                       "initialized yet!"));

    m_client->onStartup();
    EXPECT_TRUE(m_client->isInitialized());
    EXPECT_EQ((std::vector<std::string>{"startup", "filesDropped"}), m_record->calls);
    EXPECT_EQ((std::list<std::string>{"/Users/u/a.txt", "/Users/u/b c.txt"}), m_record->droppedPaths);
    EXPECT_TRUE(m_record->droppedComplete);
    EXPECT_FALSE(m_record->droppedDefer);
    EXPECT_TRUE(logHas("[Information] Initial files container has 2 files in it!"));
    ASSERT_TRUE(pumpUntil([&] { return scripts().size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{
                  "Backbone.history.navigate('/message/new', { trigger: true });",
                  "Backbone.history.navigate('/it\\'s\\\\odd\\n</script>', { trigger: true });",
                  "Backbone.history.navigate('/share/new', { trigger: true });",
              }),
              scripts());
    for (const auto& script : engine->executedScripts())
    {
        EXPECT_EQ(appUrl(), script.scriptUrl);
        EXPECT_EQ(0, script.startLine);
    }

    // Ready now: a navigation runs at once.
    m_client->navigateToAddress("/bucket/7");
    ASSERT_TRUE(pumpUntil([&] { return scripts().size() == 4; }));
    EXPECT_EQ("Backbone.history.navigate('/bucket/7', { trigger: true });", scripts().back());
}

// A pop-up is told to the application object, kept without set-up of its own, and closed with force
// when the main browser closes; closing it alone changes nothing. The page's quit closes everything,
// shuts the bridges down, empties both registries and quits the message loop.
TEST_F(BrowserClientTest, PopupsCloseWithTheMainBrowserAndThePagesQuitEndsTheLoop)
{
    startFramework();
    createClientWithApp();
    m_client->onStartup();
    CefPopupFeatures features;
    features.width = 320;
    features.widthSet = 1;
    engine->openPopup(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), "https://help.test/", features);
    ASSERT_TRUE(pumpUntil([&] { return m_client->created.size() == 2; }));
    CefRefPtr<CefBrowser> popup = m_client->created[1];
    EXPECT_TRUE(popup->IsPopup());
    EXPECT_EQ(1, m_events.popups);
    EXPECT_EQ(320, m_events.lastPopup.width);
    EXPECT_EQ(1, m_record->globalObjectsSet);
    EXPECT_TRUE(logHas("[Information] Window created is a pop up window, skipping initialization"));
    // The pop-up is not held to the application's addresses.
    ASSERT_TRUE(pumpUntil([&] { return popup->GetMainFrame()->GetURL().ToString() == "https://help.test/"; }));

    // Closing the pop-up by itself.
    popup->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(pumpUntil([&] { return m_client->beforeCloses == 1; }));
    EXPECT_EQ((std::vector<std::string>{"startup"}), m_record->calls);
    EXPECT_FALSE(cef_shim::InProcessEngine::quitRequested());

    // A second pop-up stays open until the main browser closes.
    engine->openPopup(mainBrowser()->GetIdentifier(), mainFrame()->GetIdentifier(), "https://help.test/2", features);
    ASSERT_TRUE(pumpUntil([&] { return m_client->created.size() == 3; }));
    CefRefPtr<CefBrowser> second = m_client->created[2];

    m_client->onShutdown();
    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    ASSERT_TRUE(pumpUntil([&] { return !second->GetHost()->GetBrowser(); }));
    EXPECT_EQ((std::vector<std::string>{"startup", "shutdown"}), m_record->calls);
    EXPECT_TRUE(bremmel::CQueryHandlersRegistry::getInstance()->getHandlers().empty());
    EXPECT_TRUE(bremmel::messages::CMessageHandlerRegistry::getInstance()->getAllHandlers().empty());
    EXPECT_TRUE(logHas("[Information] onShutdown: Shutdown was initiated by the app!"));
    EXPECT_TRUE(logHas("[Information] OnBeforeClose: Shutting down!"));
}

// CloseAllBrowsers from another thread closes on the UI thread.
TEST_F(BrowserClientTest, ClosingFromAnotherThreadClosesOnTheUiThread)
{
    startFramework();
    createClientWithApp();
    BmCefHandler* instance = BmCefHandler::GetInstance();
    std::thread other([instance] { instance->CloseAllBrowsers(true); });
    other.join();
    EXPECT_EQ(0, m_client->beforeCloses);
    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    EXPECT_EQ(1, m_client->beforeCloses);
    EXPECT_FALSE(mainBrowser()->GetHost()->GetBrowser());
}

// A close the framework never completes: messages are refused from DoClose on, and the watchdog runs
// the close itself on the UI thread; the earlier of two watchdogs finds nothing left to do.
TEST_F(BrowserClientTest, WatchdogClosesWhenTheFrameworkDoesNot)
{
    startFramework();
    createClientWithApp();
    // Long enough that the checks before it is due never race it, even on a loaded machine.
    m_client->setCloseTimeout(Poco::Timespan(1, 0));
    engine->withholdBeforeClose(true);

    EXPECT_FALSE(m_client->DoClose(mainBrowser()));
    m_client->CloseAllBrowsers(false);
    ASSERT_TRUE(pumpUntil([&] { return !engine->withheldCloses().empty(); }));
    EXPECT_FALSE(m_client->OnProcessMessageReceived(mainBrowser(), PID_RENDERER, CefProcessMessage::Create("any")));
    EXPECT_TRUE(logHas("[Information] OnProcessMessageReceived: message received while closing the app!"));
    EXPECT_EQ(0, m_client->beforeCloses);

    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    EXPECT_EQ(1, m_client->beforeCloses);
    EXPECT_TRUE(logHas("[Warning] BmCefHandler::OnBeforeClose has not been called within the expected period, "
                       "calling it manually!"));
    EXPECT_EQ((std::vector<std::string>{"shutdown"}), m_record->calls);

    // The other watchdog comes and goes; the framework's late OnBeforeClose finds the work done.
    const std::string log = appLog();
    engine->withholdBeforeClose(false);
    ASSERT_TRUE(pumpUntil([&] { return m_client->beforeCloses == 2; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    pumpUntil([&] { return std::chrono::steady_clock::now() > deadline; });
    EXPECT_EQ((std::vector<std::string>{"shutdown"}), m_record->calls);
    const std::string later = appLog().substr(log.size());
    EXPECT_EQ(std::string::npos, later.find("has not been called within the expected period")) << later;
}

// A close that completes before its watchdog is due leaves the watchdog nothing to do.
TEST_F(BrowserClientTest, CompletedCloseCancelsTheWatchdog)
{
    startFramework();
    createClientWithApp();
    m_client->setCloseTimeout(Poco::Timespan(0, 200 * 1000));
    EXPECT_FALSE(m_client->DoClose(mainBrowser()));
    // The framework completes the close before any UI task runs, so whatever the watchdog posts comes
    // after it, however late this thread gets here under load.
    m_client->OnBeforeClose(mainBrowser());
    EXPECT_TRUE(cef_shim::InProcessEngine::quitRequested());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    pumpUntil([&] { return std::chrono::steady_clock::now() > deadline; });
    EXPECT_EQ(1, m_client->beforeCloses);
    EXPECT_FALSE(logHas("has not been called within the expected period"));
}

// The renderer's end closes the application.
TEST_F(BrowserClientTest, RenderProcessEndAsksTheApplicationToQuit)
{
    startFramework();
    createClientWithApp();
    engine->terminateRenderProcess(mainBrowser()->GetIdentifier(), TS_PROCESS_CRASHED);
    ASSERT_TRUE(pumpUntil([&] { return m_events.quitRequests == 1; }));
    EXPECT_TRUE(logHas("[Warning] Render process terminated with status: 2"));
    EXPECT_TRUE(logHas("[Warning] App will be closed"));
}

// The window is put where it was, and every move and resize is written to the settings file.
TEST_F(BrowserClientTest, WindowGeometryIsStoredAndRestored)
{
    startFramework();
    createClientWithApp();
    macos_shim::ContentView* view = viewOf(mainBrowser());
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(macos_shim::ContentWindow::TabbingDisallowed, view->window()->tabbingMode());

    macos_shim::FrameRect frame = view->window()->frame();
    frame.x = 100;
    frame.y = 300;
    view->window()->setFrame(frame, true);
    view->setFrame(macos_shim::FrameRect{0, 0, 1024.7, 700.2});

    Json::Value stored;
    ASSERT_TRUE(m_settingsFile->readSettings(stored));
    EXPECT_EQ(300, stored["window"]["top"].asInt());
    EXPECT_EQ(100, stored["window"]["left"].asInt());
    EXPECT_EQ(1024, stored["window"]["width"].asInt());
    EXPECT_EQ(700, stored["window"]["height"].asInt());
    EXPECT_FALSE(stored["window"]["maximized"].asBool());

    // Once the browser has closed its window reports nowhere.
    m_client->CloseAllBrowsers(true);
    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    frame.x = 5;
    frame.y = 6;
    view->window()->setFrame(frame, true);
    ASSERT_TRUE(m_settingsFile->readSettings(stored));
    EXPECT_EQ(300, stored["window"]["top"].asInt());
    EXPECT_EQ(100, stored["window"]["left"].asInt());

    // The next start opens the window where it was.
    m_client = nullptr;
    CefShutdown();
    bremmel::CQueryHandlersRegistry::getInstance()->unregisterAll();
    m_localSettings = new bremmel::LocalSettings(*m_settingsFile);
    m_record = std::make_shared<BridgeRecord>();
    startFramework();
    createClient();
    const macos_shim::FrameRect restored = viewOf(mainBrowser())->window()->frame();
    EXPECT_EQ(100, restored.x);
    EXPECT_EQ(300, restored.y);
}

// A notification activation reaches the page only once the application is ready, as a window event
// whose data is the notification's JSON.
TEST_F(BrowserClientTest, NotificationActivationRaisesAPageEventOnceReady)
{
    startFramework();
    createClientWithApp();
    m_client->onNotificationActivation(R"({"bucketId":"b1"})");
    m_client->onStartup();
    m_client->onNotificationActivation(R"({"bucketId":"b2"})");
    ASSERT_TRUE(pumpUntil([&] { return !scripts().empty(); }));
    ASSERT_EQ(1u, scripts().size());
    EXPECT_NE(std::string::npos, scripts()[0].find("\"notificationclick\"")) << scripts()[0];
    EXPECT_NE(std::string::npos, scripts()[0].find("b2")) << scripts()[0];
}

// The reporter and the bar handed over before the browser exists reach the bridges once it does.
TEST_F(BrowserClientTest, ProgressReporterIsKeptUntilTheBridgesExist)
{
    startFramework();
    bremmel_test::FakeProgressBar bar;
    bremmel::GlobalTransferProgressReporter reporter(&bar);
    macos_shim::user_notifications::scriptAuthorization(true);
    m_client = new TestClient(m_globalSettings, m_localSettings, &m_events);
    m_client->setProgressReporter(reporter, &bar);
    EXPECT_EQ(nullptr, m_record->progressBar);

    bremmel::CQueryHandlersRegistry::getInstance()->registerHandler("testBridge_IPC", new RecordingBridge(m_record));
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(CefWindowInfo(), m_client.get(), localPageUrl(false),
                                              CefBrowserSettings(), nullptr));
    ASSERT_TRUE(pumpUntil([&] { return m_record->globalObjectsSet == 1; }));
    EXPECT_EQ(&bar, m_record->progressBar);
    EXPECT_EQ(static_cast<bremmel::ITransferProgressReporter::IProgressCallback*>(&reporter),
              m_record->progressCallback);
    // The bridges hold the bar and the reporter: they go before them.
    m_client->CloseAllBrowsers(true);
    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    EXPECT_TRUE(bremmel::CQueryHandlersRegistry::getInstance()->getHandlers().empty());
}
