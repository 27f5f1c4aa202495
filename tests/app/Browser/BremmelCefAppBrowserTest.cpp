/*
 * Runs the whole application object with headless Chromium and a local site, to show that a page
 * it loads can call a native bridge. The page calls the dock bridge as it loads and tells the
 * outcome by fetching a /report? address, which the site records and the test polls for. The
 * engine options and the site's address have to be set before the application object is made and
 * CEF is initialized.
 */
#include "tests/app/Shell/BmCefHandlerFixture.h"

#include "bm-mac/Bremmel-CEF/Shell/BremmelCefApp.h"
#include "shims/cef/ChromiumEngine.h"
#include "shims/cef/EngineOptions.h"
#include "shims/macos/Application.h"
#include "shims/macos/DockTile.h"
#include "tests/support/LocalSite.h"

using browser_client_test::BrowserClientTest;
using cef_shim::ChromiumEngine;
using cef_shim::EngineOptions;

namespace
{

// The web application's page: it asks the dock bridge to show 40 % and reports how that went.
const char* const kAppPage = R"(<html><body><script>
function report(what) { fetch('/report?' + what); }
if (typeof window.dockProgressBarBridge_IPC !== 'function') {
  report('no-bridge');
} else {
  window.dockProgressBarBridge_IPC({
    request: JSON.stringify({method: 'setProgress', parameters: {percentTransferred: 40}}),
    persistent: false,
    onSuccess: function () { report('ok'); },
    onFailure: function (code) { report('failed-' + code); }});
}
</script></body></html>)";

// The application object over real headless Chromium, with the web application served from
// 127.0.0.1: what the page reaches is what a user's page would.
class ApplicationInChromiumTest : public BrowserClientTest
{
protected:
    void SetUp() override
    {
        BrowserClientTest::SetUp();
        EngineOptions options;
        options.kind = EngineOptions::Kind::Chromium;
        ASSERT_FALSE(ChromiumEngine::findChromium(options).empty())
            << "Chromium is not installed (no \"chromium\" on PATH); scripts/install-deps installs it";
        cef_shim::setEngineOptions(options);
        AppGlobalSettings::Settings commandLine;
        commandLine[AppGlobalSettings::AppBaseUrl] = m_site.origin();
        // Joined to the base URL, this gives the address the application loads, which the test
        // looks for in the log.
        commandLine[AppGlobalSettings::AppPath] = "/web/";
        m_globalSettings = makeGlobalSettings(commandLine);
    }
    void TearDown() override
    {
        // A fatal failure in SetUp skips the test body but still runs TearDown, so there may be no
        // application yet.
        if (m_app)
            m_app->shutdown();
        m_app = nullptr;
        BrowserClientTest::TearDown();
        // The engine options are global; left as they are, they would make later tests in this
        // process start Chromium too.
        cef_shim::setEngineOptions(EngineOptions());
    }

    // Whether the page reported `what` within a limit generous for a loaded machine.
    bool reported(const std::string& what)
    {
        // Waits for any report and only then checks which one came, so a page that answers failed
        // or no-bridge ends the wait at once instead of using up the 60 seconds.
        return cef_test::pumpUntil(
            [&] {
                for (const std::string& path : m_site.requested())
                    if (path.compare(0, 8, "/report?") == 0)
                        return true;
                return false;
            },
            std::chrono::milliseconds(60000)) &&
               m_site.wasRequested("/report?" + what);
    }

    bremmel_test::LocalSite m_site;
    CefRefPtr<bremmel::BremmelCefApp> m_app;
};

} // namespace

TEST_F(ApplicationInChromiumTest, WebApplicationReachesItsBridgesThroughTheApplicationObject)
{
    // Has to be in place before initialize, because the application opens this page by itself.
    m_site.page("/web/", kAppPage);
    macos_shim::user_notifications::scriptAuthorization(true);
    m_app = new bremmel::BremmelCefApp(m_globalSettings, m_localSettings, false, nullptr);
    CefSettings settings;
    settings.cache_path = m_home.file("cache");
    settings.log_file = m_home.file("cef_browser.log");
    macos_shim::DockTile& tile = macos_shim::Application::shared().dockTile();
    const unsigned drawings = tile.displayCount();
    ASSERT_TRUE(initialize(m_app.get(), settings)) << ChromiumEngine::lastError();

    ASSERT_TRUE(reported("ok")) << "the page asked for " << ::testing::PrintToString(m_site.requested());
    // The page's ok only says that the query succeeded; the higher count shows that the tile was
    // drawn again.
    EXPECT_GT(tile.displayCount(), drawings);
    EXPECT_TRUE(logHas("[Information] Trying to load main app using URL: " + m_site.origin() + "/web/"));

    // Quitting closes the real browser and ends with the client's shutdown.
    m_app->exit();
    EXPECT_TRUE(cef_test::pumpUntil([&] { return logHas("[Information] OnBeforeClose: Shutting down!"); },
                                    std::chrono::milliseconds(60000)));
}
