/*
 * Checks where AppGlobalSettings takes its answers from: values given at construction, the main
 * bundle's information, the home folder and the executable's path. The fixture fills the shim's
 * bundle table before a test, make() builds settings from it, and the getters write their result
 * into a string passed in. Both that table and HOME belong to the whole process, so the fixture
 * clears the table and HomeOverride restores HOME. The user agent test swaps the source of the
 * system text to reach the edge of the buffer offered to it.
 */
#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "bm-mac/Bremmel-CEF/App/Paths.h"
#include "shims/macos/BundleInfo.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>

using namespace bremmel;

namespace
{

// Sets or unsets $HOME for one test and puts it back afterwards.
class HomeOverride
{
public:
    // A null argument unsets HOME, while an empty text sets it to an empty value, so a test can
    // tell the two apart.
    explicit HomeOverride(const char* home)
    {
        // The old value is copied before the environment changes, because the pointer from getenv
        // may no longer be valid after setenv or unsetenv.
        const char* old = std::getenv("HOME");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (home)
            setenv("HOME", home, 1);
        else
            unsetenv("HOME");
    }
    ~HomeOverride()
    {
        if (m_had)
            setenv("HOME", m_old.c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Keeps an unset HOME apart from an empty one, which m_old alone could not do.
    bool m_had = false;
    std::string m_old;
};

// Gives an empty string when the user has no entry or the entry has no folder; the caller must
// rule that out before comparing paths with it.
std::string passwordDatabaseHome()
{
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

class AppGlobalSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clearing first keeps values set elsewhere in the process from showing through in keys
        // that are not filled here.
        macos_shim::clearMainBundleInfo();
        macos_shim::setMainBundleInfoValue("AppBaseUrl",
                                           {macos_shim::BundleInfoValue::Type::String, "https://bundle.test"});
        macos_shim::setMainBundleInfoValue("AppPath", {macos_shim::BundleInfoValue::Type::String, "/bundle-app"});
        macos_shim::setMainBundleInfoValue("RestEndpointUrl",
                                           {macos_shim::BundleInfoValue::Type::String, "https://rest.bundle.test"});
        macos_shim::setMainBundleInfoValue("CFBundleShortVersionString",
                                           {macos_shim::BundleInfoValue::Type::String, "2.3.4"});
    }
    void TearDown() override { macos_shim::clearMainBundleInfo(); }

    // Builds settings after SetUp has filled the bundle table. With an empty os source the user
    // agent still names a Mac OS X version, which the first check of the user agent test relies
    // on.
    static AppGlobalSettings make(const AppGlobalSettings::Settings& settings = {},
                                  const std::string& exe = "/Applications/Bremmel.app/Contents/MacOS/Bremmel",
                                  AppGlobalSettings::OsVersionSource os = {})
    {
        return AppGlobalSettings(Poco::SharedPtr<IAppBundleInfo>(IAppBundleInfo::create()), exe, settings, os);
    }
};

// A system text of a given length, handed over as the transfer library's configuration does.
AppGlobalSettings::OsVersionSource osTextOfLength(size_t size)
{
    // The length parameter works both ways: it comes in as the buffer's capacity and goes out as
    // the text's length without its terminator, even when the text does not fit.
    return [size](char* buffer, int& length) {
        const std::string text(size, 'x');
        const int available = length;
        length = static_cast<int>(text.size());
        // A text as long as the buffer is refused too, since the terminating zero needs one more
        // byte: 511 characters fit in 512 bytes, 512 do not.
        if (text.size() >= static_cast<size_t>(available))
            return false;
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    };
}

} // namespace

TEST_F(AppGlobalSettingsTest, CommandLineValuesBeatTheBundleEvenWhenEmpty)
{
    struct Case
    {
        AppGlobalSettings::SettingType type;
        // A pointer to the getter lets one loop run the same three checks on three settings.
        void (AppGlobalSettings::*get)(std::string&) const;
        const char* fromBundle;
    };
    const Case cases[] = {
        {AppGlobalSettings::AppBaseUrl, &AppGlobalSettings::getAppBaseUrl, "https://bundle.test"},
        {AppGlobalSettings::AppPath, &AppGlobalSettings::getAppPath, "/bundle-app"},
        {AppGlobalSettings::RestEndPointUrl, &AppGlobalSettings::getRestEndPointUrl, "https://rest.bundle.test"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        std::string out;
        (make().*c.get)(out);
        EXPECT_EQ(out, c.fromBundle);
        (make({{c.type, "https://given.test/x"}}).*c.get)(out);
        EXPECT_EQ(out, "https://given.test/x");
        (make({{c.type, ""}}).*c.get)(out);
        // The string still holds the value from the check before, so this also shows that the
        // getter overwrites it with the empty text.
        EXPECT_EQ(out, "");
    }
}

TEST_F(AppGlobalSettingsTest, FlagsCountByPresenceAlone)
{
    const AppGlobalSettings none = make();
    EXPECT_TRUE(none.autoupdatesEnabled());
    EXPECT_TRUE(none.proxyCheckEnabled());
    EXPECT_FALSE(none.isTraceLoggingEnabled());
    // SetUp gives the bundle a base URL, yet the setting counts as not set: the bundle's values do
    // not enter this answer.
    EXPECT_FALSE(none.isAdditionalSettingSet(AppGlobalSettings::AppBaseUrl));

    // The texts "false", "0" and "" look like refusals but are not read: giving DisableAutoupdate
    // as "false" still turns updates off.
    const AppGlobalSettings all = make({{AppGlobalSettings::DisableAutoupdate, "false"},
                                        {AppGlobalSettings::DisableProxyCheck, "0"},
                                        {AppGlobalSettings::EnableTraceLogging, ""}});
    EXPECT_FALSE(all.autoupdatesEnabled());
    EXPECT_FALSE(all.proxyCheckEnabled());
    EXPECT_TRUE(all.isTraceLoggingEnabled());
    EXPECT_TRUE(all.isAdditionalSettingSet(AppGlobalSettings::DisableAutoupdate));
    EXPECT_EQ(all.getAppVersion(), "2.3.4");
    EXPECT_NE(all.getBundleInfo().get(), nullptr);
}

TEST_F(AppGlobalSettingsTest, FilesLieInTheApplicationFolderUnderHome)
{
    HomeOverride home("/Users/somebody");
    const AppGlobalSettings settings = make();
    const std::string folder = "/Users/somebody/Library/Application Support/Bremmel CEF/";
    std::string out;
    settings.getAppFilesPath(out);
    EXPECT_EQ(out, folder);
    settings.getBrowserCachePath(out);
    // The folder already ends in a slash and the file name brings another. The system reads the
    // pair as one, but these comparisons are exact, so a change of spelling shows here.
    EXPECT_EQ(out, folder + "/Cache");
    settings.getBrowserLogPath(out);
    EXPECT_EQ(out, folder + "/cef_browser.log");
    settings.getAppLogPath(out);
    EXPECT_EQ(out, folder + "/bm_app.log");
    settings.getSettingsFilePath(out);
    EXPECT_EQ(out, folder + "/bm_settings.json");
}

TEST_F(AppGlobalSettingsTest, WithoutHomeThePasswordDatabaseGivesTheFolder)
{
    const std::string expected = passwordDatabaseHome();
    ASSERT_FALSE(expected.empty());
    // The cast gives both entries the type const char*; a bare nullptr beside a text would leave
    // the list without a common type.
    for (const char* value : {static_cast<const char*>(nullptr), ""})
    {
        HomeOverride home(value);
        EXPECT_EQ(paths::getHomeDirectoryPath(), expected);
        EXPECT_EQ(UserInfo::getHomeDirectoryPath(), expected);
        std::string out;
        make().getAppLogPath(out);
        EXPECT_EQ(out, expected + "/Library/Application Support/Bremmel CEF//bm_app.log");
    }
}

TEST_F(AppGlobalSettingsTest, ResourcesLieBesideTheExecutablesFolder)
{
    struct Case
    {
        const char* exe;
        const char* resources;
    };
    // The last folder of the path is replaced by its sibling Resources. A nested helper therefore
    // gets its own bundle's folder, and a bare name without a slash gives a relative path.
    const Case cases[] = {
        {"/Applications/Bremmel.app/Contents/MacOS/Bremmel", "/Applications/Bremmel.app/Contents/Resources/"},
        {"/Apps/My Bremmel.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper",
         "/Apps/My Bremmel.app/Contents/Frameworks/Helper.app/Contents/Resources/"},
        {"Bremmel", "../Resources/"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.exe);
        const AppGlobalSettings settings = make({}, c.exe);
        std::string out;
        settings.getResourcesDirPath(out);
        EXPECT_EQ(out, c.resources);
        settings.getInitialHtmlPath(out);
        EXPECT_EQ(out, std::string(c.resources) + "loading.html");
        settings.getErrorHtmlPath(out);
        EXPECT_EQ(out, std::string(c.resources) + "error.html");
        settings.getExecutablePath(out);
        EXPECT_EQ(out, c.exe);
    }
}

TEST_F(AppGlobalSettingsTest, UserAgentNamesTheSystemWhenItsTextFits)
{
    std::string out;
    make().getUserAgent(out);
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(Bremmel/2\.3\.4 \(Mac OS X \d+\.\d+\.\d+\))"))) << out;

    // These two lengths pin the buffer at 512 bytes: 511 characters and the terminator just fit,
    // and one more leaves the parentheses empty.
    make({}, "/x", osTextOfLength(511)).getUserAgent(out);
    EXPECT_EQ(out, "Bremmel/2.3.4 (" + std::string(511, 'x') + ")");
    make({}, "/x", osTextOfLength(512)).getUserAgent(out);
    EXPECT_EQ(out, "Bremmel/2.3.4 ()");
    make({}, "/x", [](char*, int& length) {
        length = 0;
        return false;
    }).getUserAgent(out);
    EXPECT_EQ(out, "Bremmel/2.3.4 ()");
}
