#include "BmCefHandlerFixture.h"

#include "bm-mac/Bremmel-CEF/Shell/BremmelCefApp.h"
#include "shims/macos/Application.h"
#include "shims/macos/DockTile.h"

#include <algorithm>
#include <thread>

using namespace browser_client_test;
using bremmel::BremmelCefApp;
using cef_test::pumpUntil;

namespace
{

// The application object in the browser process, over the client fixture's settings, store and log.
class BremmelCefAppTest : public BrowserClientTest
{
protected:
    void TearDown() override
    {
        if (m_app)
            m_app->shutdown();
        m_app = nullptr;
        m_renderer = nullptr;
        BrowserClientTest::TearDown();
    }

    CefRefPtr<BremmelCefApp> makeApp(bool useCefWindows = false)
    {
        return new BremmelCefApp(m_globalSettings, m_localSettings, useCefWindows, nullptr);
    }

    // Starts the framework with the application object in the browser process and a second one
    // playing the renderer, as the helper executable would; the recording bridge sees the main browser.
    void startApp(bool useCefWindows = false)
    {
        bremmel::CQueryHandlersRegistry::getInstance()->registerHandler("testBridge_IPC",
                                                                        new RecordingBridge(m_record));
        macos_shim::user_notifications::scriptAuthorization(true);
        m_app = makeApp(useCefWindows);
        m_renderer = makeApp();
        ASSERT_TRUE(initialize(m_app.get()));
        engine = cef_shim::InProcessEngine::instance();
        ASSERT_TRUE(engine);
        engine->setRendererApp(m_renderer.get());
        ASSERT_TRUE(pumpUntil([&] {
            return m_record->objects.browser &&
                   m_record->objects.browser->GetMainFrame()->GetURL().ToString() == appUrl();
        }));
    }

    CefRefPtr<CefFrame> appFrame() const { return m_record->objects.browser->GetMainFrame(); }
    static macos_shim::DockTile& tile() { return macos_shim::Application::shared().dockTile(); }

    CefRefPtr<BremmelCefApp> m_app;
    CefRefPtr<BremmelCefApp> m_renderer;
};

} // namespace

// Once the framework is ready the application object makes the client and the main browser on the
// loading page; the web application follows, its page reaches the bridges (which answer only the
// application's own origin, set by the object), and the dock bridge drives the real dock tile.
TEST_F(BremmelCefAppTest, ReadyFrameworkGetsTheClientTheMainBrowserAndTheDockBar)
{
    startApp();
    ASSERT_NE(nullptr, m_app->getCefHandler());
    EXPECT_EQ(BmCefHandler::GetInstance(), m_app->getCefHandler());
    EXPECT_EQ(nullptr, m_renderer->getCefHandler());
    EXPECT_FALSE(m_record->objects.browser->IsPopup());
    // The client handed the bar and the reporter on once the bridges existed.
    EXPECT_NE(nullptr, m_record->progressBar);
    EXPECT_NE(nullptr, m_record->progressCallback);

    for (const std::string& line : {std::string("[Trace] Creating  BmCefHandler\n"),
                                    "[Information] Loading initial html using URL: " + localPageUrl(false) + "\n"})
        EXPECT_TRUE(logHas(line)) << line;

    cef_shim::PageDriver page(appFrame());
    const unsigned before = tile().displayCount();
    const int id = page.query("dockProgressBarBridge_IPC",
                              R"({"method": "setProgress", "parameters": {"percentTransferred": 40}})");
    ASSERT_NE(0, id);
    const auto answer = page.waitForAnswer(id);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success) << answer->errorMessage;
    EXPECT_GT(tile().displayCount(), before);
}

// The renderer's object gives the page one function per bridge name and the one cancel function, and
// never makes a client, a browser or a bar.
TEST_F(BremmelCefAppTest, RendererGivesThePageTheSevenBridges)
{
    ASSERT_TRUE(initialize(new cef_test::RouterApp()));
    engine = cef_shim::InProcessEngine::instance();
    m_renderer = makeApp();
    engine->setRendererApp(m_renderer.get());
    const unsigned tileDrawings = tile().displayCount();

    CefRefPtr<cef_test::RecordingClient> client = new cef_test::RecordingClient();
    CefRefPtr<CefBrowser> browser = openBrowser(client, appUrl());
    ASSERT_TRUE(browser);
    cef_shim::PageDriver page(browser->GetMainFrame());
    std::vector<std::string> names = page.functionNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"addressBookSearchManagerBridge_IPC", "cefQueryCancel",
                                        "dockProgressBarBridge_IPC", "downloadManagerBridge_IPC",
                                        "eventNotificationBridge_IPC", "fileHandleChooserBridge_IPC",
                                        "nativeAppBridge_IPC", "uploadManagerBridge_IPC"}),
              names);

    EXPECT_EQ(nullptr, m_renderer->getCefHandler());
    EXPECT_EQ(nullptr, BmCefHandler::GetInstance());
    EXPECT_EQ(nullptr, m_renderer->GetWindowHandle());
    EXPECT_EQ(tileDrawings, tile().displayCount());
}

// exit() from another thread closes the main browser on the UI thread, with force, and the message
// loop ends; shutdown() then lets go of the client.
TEST_F(BremmelCefAppTest, ExitFromAnyThreadClosesTheBrowsersAndEndsTheLoop)
{
    startApp();
    std::thread caller([&] { m_app->exit(); });
    caller.join();
    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    EXPECT_TRUE(logHas("[Information] Closing all browsers!"));
    EXPECT_TRUE(logHas("[Information] OnBeforeClose: Shutting down!"));

    m_app->shutdown();
    EXPECT_EQ(nullptr, m_app->getCefHandler());
}

// Without engine-drawn windows the window calls do nothing; before the framework is ready exit() does
// nothing either.
TEST_F(BremmelCefAppTest, NativeWindowPathIgnoresWindowCallsAndEarlyExit)
{
    CefRefPtr<BremmelCefApp> app = makeApp();
    EXPECT_EQ(nullptr, app->getWindowManagerPtr());
    app->exit();
    app->onQuitRequest();
    app->onInitialPageLoad();
    CefPopupFeatures features;
    features.x = 10;
    features.xSet = 1;
    app->onPopup(features);
    app->activate();
    EXPECT_EQ(nullptr, app->GetWindowHandle());
    EXPECT_EQ(nullptr, app->getCefHandler());
    EXPECT_FALSE(logHas("Closing all browsers!"));
    app->shutdown();
}

// When the framework never makes the main browser, the client pointer stays valid for exit() until
// shutdown() lets it go.
TEST_F(BremmelCefAppTest, ClientOutlivesABrowserThatNeverCame)
{
    m_app = makeApp();
    // The framework is not running: creating the browser fails.
    m_app->OnContextInitialized();
    ASSERT_NE(nullptr, m_app->getCefHandler());
    EXPECT_EQ(BmCefHandler::GetInstance(), m_app->getCefHandler());
    EXPECT_FALSE(m_app->getCefHandler()->isInitialized());
    m_app->exit();
    m_app->shutdown();
    EXPECT_EQ(nullptr, m_app->getCefHandler());
    EXPECT_EQ(nullptr, BmCefHandler::GetInstance());
}

// With engine-drawn windows the main browser lives in the window manager's main window at the saved
// place; the first page load shows it, it is the parent handle for dialogs, and exit() from any thread closes
// it on the UI thread, which ends the browser and the loop.
TEST_F(BremmelCefAppTest, EngineDrawnMainWindowShowsOnFirstLoadAndClosesOnExit)
{
    m_localSettings->setWindowDimensions(40, 30, 1000, 700);
    startApp(true);
    ASSERT_TRUE(m_app->getWindowManagerPtr());
    const std::vector<CefRefPtr<CefWindow>> windows = cef_shim::ViewsDriver::windows();
    ASSERT_EQ(1u, windows.size());
    CefRefPtr<CefWindow> window = windows.front();
    EXPECT_EQ(CefRect(30, 40, 1000, 700), window->GetBounds());
    EXPECT_TRUE(window->IsVisible());
    EXPECT_NE(nullptr, m_app->GetWindowHandle());
    EXPECT_EQ(window->GetWindowHandle(), m_app->GetWindowHandle());
    EXPECT_FALSE(logHas("Failed to create root app window!"));

    std::thread caller([&] { m_app->exit(); });
    caller.join();
    ASSERT_TRUE(pumpUntil([] { return cef_shim::InProcessEngine::quitRequested(); }));
    EXPECT_TRUE(cef_shim::ViewsDriver::windows().empty());
    EXPECT_EQ(nullptr, m_app->GetWindowHandle());
}
