/*
 * Checks how CefConfigurator fills the framework's records for global, browser and window
 * settings. The global values come from the application's settings, which build their paths under
 * HOME, so the fixture points HOME at a temporary folder before any settings object is made. One
 * test only inspects the filled record, one starts the framework with it and loads a page, and one
 * feeds window settings read from a JSON file. Several fields are set to nonzero values beforehand
 * to tell those the configurator resets from those it leaves alone.
 */
#include "bm-mac/Bremmel-CEF/Shell/CefConfigurator.h"
#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "bm-mac/Bremmel-CEF/App/SettingsFile.h"
#include "shims/macos/BundleInfo.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <cstdlib>

using bremmel::AppGlobalSettings;
using bremmel::CefConfigurator;
using cef_shim::InProcessEngine;
using cef_test::pumpUntil;
using cef_test::RecordingClient;

namespace
{

// A home folder of the test's own, the bundle's keys and the application log in it.
class CefConfiguratorTest : public cef_test::CefTest
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("HOME");
        // Remembered apart from the text, because an unset HOME must be unset again at the end,
        // not restored as an empty one. The text is copied before setenv(), which may invalidate
        // the pointer from getenv().
        m_hadHome = old != nullptr;
        if (old)
            m_oldHome = old;
        setenv("HOME", m_home.path().c_str(), 1);
        macos_shim::clearMainBundleInfo();
        macos_shim::setMainBundleInfoValue("CFBundleShortVersionString",
                                           {macos_shim::BundleInfoValue::Type::String, "2.3.4"});
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({m_home.file("bm_app.log")});
        // The trace lines about the cache and log paths are looked up later, and they are expected
        // in runs without the trace option too.
        bremmel::CBremmelLogger::getInstance()->setVerbose(true);
    }
    void TearDown() override
    {
        // The base class finishes first, while the log, the bundle keys and the temporary HOME are
        // still in place.
        cef_test::CefTest::TearDown();
        bremmel::CBremmelLogger::uninitialize();
        macos_shim::clearMainBundleInfo();
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
    }

    Poco::SharedPtr<AppGlobalSettings> settings(const AppGlobalSettings::Settings& commandLine)
    {
        // The last argument stands in for the system's name query. It reports the length without
        // the terminator, 10 for "TestOS 1.0", and writes the terminator itself because
        // std::string::copy() adds none, so the buffer needs 11 bytes.
        return new AppGlobalSettings(Poco::SharedPtr<bremmel::IAppBundleInfo>(bremmel::IAppBundleInfo::create()),
                                     "/Applications/Bremmel.app/Contents/MacOS/Bremmel", commandLine,
                                     [](char* buffer, int& length) {
                                         const std::string os = "TestOS 1.0";
                                         length = static_cast<int>(os.size());
                                         os.copy(buffer, os.size());
                                         buffer[os.size()] = '\0';
                                         return true;
                                     });
    }
    // The settings join their names to the folder with a second "/".
    std::string filesFolder() const { return m_home.path() + "/Library/Application Support/Bremmel CEF//"; }

    bremmel_test::TempDir m_home;
    bool m_hadHome = false;
    std::string m_oldHome;
};

} // namespace

TEST_F(CefConfiguratorTest, GlobalSettingsFollowTheApplicationsSettings)
{
    // The two rounds differ only in the trace option, which may change the log severity and
    // nothing else checked here.
    for (const bool trace : {false, true})
    {
        AppGlobalSettings::Settings commandLine;
        if (trace)
            commandLine[AppGlobalSettings::EnableTraceLogging] = "";
        Poco::SharedPtr<AppGlobalSettings> appSettings = settings(commandLine);
        CefConfigurator configurator(appSettings);

        // A record the framework hands out is zeroed; what the configurator does not set stays so.
        CefSettings cef;
        // These three start at 1, so finding 0 afterwards proves that the configurator clears them
        // instead of merely leaving them untouched.
        cef.multi_threaded_message_loop = 1;
        cef.external_message_pump = 1;
        cef.ignore_certificate_errors = 1;
        configurator.adjustGlobalSettings(cef);

        EXPECT_EQ(1, cef.persist_session_cookies) << trace;
        EXPECT_EQ(filesFolder() + "Cache", cef.cache_path.ToString()) << trace;
        EXPECT_EQ(filesFolder() + "cef_browser.log", cef.log_file.ToString()) << trace;
        EXPECT_EQ(trace ? LOGSEVERITY_VERBOSE : LOGSEVERITY_INFO, cef.log_severity) << trace;
        // Joined from the bundle version set in SetUp(), 2.3.4, and the system name given by the
        // lambda in settings().
        EXPECT_EQ("Bremmel/2.3.4 (TestOS 1.0)", cef.user_agent.ToString()) << trace;
        EXPECT_EQ(0, cef.multi_threaded_message_loop) << trace;
        EXPECT_EQ(0, cef.external_message_pump) << trace;
        EXPECT_EQ(0, cef.ignore_certificate_errors) << trace;
        EXPECT_EQ(0, cef.no_sandbox) << trace;
        EXPECT_TRUE(cef.locale.empty()) << trace;
        EXPECT_TRUE(cef.browser_subprocess_path.empty()) << trace;
    }
    // Read once after both rounds, so each line has to appear at least once, not once per round.
    // The paths carry the doubled slash, as in "Bremmel CEF//Cache".
    const std::string log = bremmel_test::readFile(m_home.file("bm_app.log"));
    for (const std::string& line : {"[Trace] Setting browser cache path to " + filesFolder() + "Cache\n",
                                    "[Trace] Setting log file path to " + filesFolder() + "cef_browser.log\n",
                                    std::string("[Information] Setting user agent to Bremmel/2.3.4 (TestOS 1.0)\n")})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST_F(CefConfiguratorTest, ConfiguredFrameworkMakesItsCacheAndRefusesBadCertificates)
{
    Poco::SharedPtr<AppGlobalSettings> appSettings = settings({});
    CefSettings cef;
    CefConfigurator(appSettings).adjustGlobalSettings(cef);
    ASSERT_TRUE(CefInitialize(CefMainArgs(), cef, nullptr, nullptr));
    EXPECT_TRUE(Poco::File(filesFolder() + "Cache").isDirectory());

    // The engine exists only after CefInitialize(), and the result must be scripted before the
    // browser is created, since creation starts the load.
    InProcessEngine::instance()->scriptLoad("https://app.test/",
                                            {ERR_CERT_AUTHORITY_INVALID, "ERR_CERT_AUTHORITY_INVALID", 0});
    CefBrowserSettings browserSettings;
    CefConfigurator::adjustBrowserSettings(browserSettings);
    EXPECT_EQ(STATE_ENABLED, browserSettings.javascript);
    EXPECT_EQ(STATE_ENABLED, browserSettings.local_storage);
    EXPECT_EQ(STATE_ENABLED, browserSettings.databases);
    // Left at the default, unlike the three features above, which are switched on explicitly.
    EXPECT_EQ(STATE_DEFAULT, browserSettings.plugins);

    CefRefPtr<RecordingClient> client = new RecordingClient();
    ASSERT_TRUE(
        CefBrowserHost::CreateBrowser(CefWindowInfo(), client.get(), "https://app.test/", browserSettings, nullptr));
    // The load error is the third event the client records, hence index 2 below; waiting for the
    // count keeps that index valid.
    ASSERT_TRUE(pumpUntil([&] { return client->events.size() == 3; }));
    EXPECT_EQ("loaderror -202 ERR_CERT_AUTHORITY_INVALID https://app.test/", client->events[2]);
}

TEST_F(CefConfiguratorTest, MainWindowOpensWhereItWasLeft)
{
    // Without a file the window falls back to 1400 by 900 at the origin. In the second row left
    // 100 becomes x and top 300 becomes y, so swapped coordinates would show up.
    struct Case
    {
        const char* saved; // settings file content, or null for no file
        int x, y, width, height;
    } cases[] = {
        {nullptr, 0, 0, 1400, 900},
        {R"({"window": {"top": 300, "left": 100, "width": 1024, "height": 700, "maximized": true}})", 100, 300, 1024,
         700},
    };
    for (const Case& c : cases)
    {
        const std::string path = m_home.file("settings.json");
        // Both rows use the same path, so a leftover file is removed first; otherwise the row
        // without a file could read old content.
        if (Poco::File(path).exists())
            Poco::File(path).remove(false);
        if (c.saved)
            bremmel_test::writeFile(path, c.saved);
        // Made only after the file is written or removed, so that it sees this row's state.
        bremmel::SettingsFile file(path);
        const bremmel::LocalSettings local(file);

        CefWindowInfo info;
        // A marker value: the configurator must set the position, size and name without resetting
        // the rest of the record, which is checked at the end of the round.
        info.windowless_rendering_enabled = 1;
        CefConfigurator::adjustWindowSettings(info, local.getWindowSettings());
        const std::string what = c.saved ? c.saved : "no settings file";
        EXPECT_EQ(c.x, info.x) << what;
        EXPECT_EQ(c.y, info.y) << what;
        EXPECT_EQ(c.width, info.width) << what;
        EXPECT_EQ(c.height, info.height) << what;
        EXPECT_EQ(0, info.hidden) << what;
        EXPECT_EQ(nullptr, info.parent_view) << what;
        EXPECT_EQ("Bremmel", info.window_name.ToString()) << what;
        // Fields the configurator does not own keep what the caller gave.
        EXPECT_EQ(1, info.windowless_rendering_enabled) << what;
    }
}
