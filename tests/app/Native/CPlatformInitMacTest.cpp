/*
 * Checks application start-up against simulated system services, and the log text attached to
 * crash reports. init() starts the crash reporter, registers the services provider and begins the
 * notification permission check, and a failure in the first does not stop the other two. The crash
 * report test needs init() as well, since that registers the delegate which the simulated reporter
 * later asks for attachments. Log paths depend on HOME, so their fixture points it at a temporary
 * folder first. The last test checks the cutting of a log's tail on its own, without files.
 */
#include "bm-mac/Bremmel-CEF/Native/CPlatformInitMac.h"
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationPermissionsMac.h"
#include "bm-mac/Bremmel-CEF/Native/CrashManagerDelegate.h"

#include "PlatformShimTest.h"

#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <cstdlib>
#include <memory>

namespace
{

using bremmel::CPlatformInitMac;
using bremmel::CrashManagerDelegate;
using bremmel::IPlatformInit;
using bremmel_test::TempDir;
namespace crashes = macos_shim::crash_reporting;
namespace un = macos_shim::user_notifications;

class CPlatformInitMacTest : public bremmel_test::PlatformShimTest
{
protected:
    void SetUp() override
    {
        PlatformShimTest::SetUp();
        macos_shim::setSystemVersion(10, 15, 7);
        // The system's answer has to be in place before init(), which asks for authorization.
        un::scriptAuthorization(true);
        macos_shim::services::setApplicationDelegate(&m_appDelegate);
    }

    std::unique_ptr<IPlatformInit> m_platform{IPlatformInit::create()};
    // Only its address matters: it stands for the application delegate and is compared with the
    // registered services provider.
    int m_appDelegate = 0;
};

TEST_F(CPlatformInitMacTest, InitStartsCrashReportingTheServicesProviderAndThePermissionCheck)
{
    // The cast gives access to the permission object and also proves that create() returns the Mac
    // class.
    auto* platform = dynamic_cast<CPlatformInitMac*>(m_platform.get());
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(platform->getNotificationPermissions(), nullptr);
    // Building the platform object must not start the check; init() does.
    EXPECT_FALSE(platform->getNotificationPermissions()->isCheckStarted());

    m_platform->init();

    const std::vector<crashes::Start> starts = crashes::starts();
    ASSERT_EQ(starts.size(), 1u);
    // No secret in the bundle: the placeholder, which no real deployment uses.
    EXPECT_EQ(starts[0].appSecret, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(starts[0].services, (std::vector<std::string>{"Analytics", "Crashes"}));
    EXPECT_NE(std::dynamic_pointer_cast<CrashManagerDelegate>(crashes::crashesDelegate()), nullptr);

    EXPECT_EQ(macos_shim::services::servicesProvider(), &m_appDelegate);
    EXPECT_EQ(macos_shim::services::dynamicServicesUpdates(), 1);

    EXPECT_TRUE(platform->getNotificationPermissions()->isCheckStarted());
    EXPECT_EQ(un::authorizationRequests().size(), 1u);
    EXPECT_TRUE(platform->getNotificationPermissions()->areNotificationsAllowed());
    EXPECT_TRUE(systemLogHas("Initializing Service Provider"));
    EXPECT_TRUE(systemLogHas("Initiating notifications permissions check"));
}

TEST_F(CPlatformInitMacTest, TheSecretComesFromTheBundle)
{
    // The value is read from the bundle during init(), so it has to be set before that call.
    macos_shim::setMainBundleInfoValue(
        CPlatformInitMac::kCrashReportingSecretKey,
        {macos_shim::BundleInfoValue::Type::String, "0a1b2c3d-0000-4000-8000-00000000abcd"});
    m_platform->init();
    ASSERT_EQ(crashes::starts().size(), 1u);
    EXPECT_EQ(crashes::starts()[0].appSecret, "0a1b2c3d-0000-4000-8000-00000000abcd");
}

TEST_F(CPlatformInitMacTest, AFailingCrashReporterIsLoggedAndStartUpGoesOn)
{
    // The arguments are the exception's name, its reason and one pair of further details. The log
    // line carries the reason and the pair, but not the name.
    crashes::scriptStartFailure("NSInvalidArgumentException", "bad secret", "detail", "malformed");
    m_platform->init();
    EXPECT_TRUE(crashes::starts().empty());
    EXPECT_TRUE(systemLogHas(
        "Exception occurred while attempting to init the crash reporter: bad secret, {detail = malformed; }"));
    EXPECT_EQ(macos_shim::services::servicesProvider(), &m_appDelegate);
    EXPECT_EQ(un::authorizationRequests().size(), 1u);
}

// The crash package asks for the log tails at its next start after a crash.
class CrashManagerDelegateTest : public bremmel_test::PlatformShimTest
{
protected:
    void SetUp() override
    {
        PlatformShimTest::SetUp();
        const char* home = std::getenv("HOME");
        // Remembers whether HOME existed at all, since an unset variable and an empty one are
        // different states to restore.
        m_hadHome = home != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid after the
        // setenv below.
        if (home)
            m_oldHome = home;
        setenv("HOME", m_home.path().c_str(), 1);
        m_folder = m_home.path() + "/Library/Application Support/Bremmel CEF/";
        // Nothing in the temporary home exists yet, so the whole chain of folders is created for
        // the logs.
        Poco::File(m_folder).createDirectories();
    }

    void TearDown() override
    {
        if (m_hadHome)
            setenv("HOME", m_oldHome.c_str(), 1);
        else
            unsetenv("HOME");
        PlatformShimTest::TearDown();
    }

    TempDir m_home;
    std::string m_folder;
    std::string m_oldHome;
    bool m_hadHome = false;
};

TEST_F(CrashManagerDelegateTest, TheLogPathsLieInTheApplicationFilesFolder)
{
    EXPECT_EQ(CrashManagerDelegate::getAppLogPath(), m_folder + "bm_app.log");
    EXPECT_EQ(CrashManagerDelegate::getBmTransfersLogPath(), m_folder + "bm_transfers.log");
    EXPECT_EQ(CrashManagerDelegate::getBmTransfersSecondaryLogPath(), m_folder + "bm_transfers.log.0");
    EXPECT_EQ(CrashManagerDelegate::getBrowserLogPath(), m_folder + "cef_browser.log");
}

TEST_F(CrashManagerDelegateTest, ACrashReportCarriesTheLogTailsAsOneLogAttachment)
{
    // Short logs whole, a long one by its tail, a missing one by its header only.
    std::string transfers(46080, 'x');
    // The log is now 1000 + 46080 bytes long. The expected text starts at byte 1000, so a tail of
    // 46080 bytes (45 * 1024) leaves out exactly the 'a' part, and the 'E' marks the end that must
    // be kept.
    transfers = std::string(1000, 'a') + transfers;
    transfers.back() = 'E';
    bremmel_test::writeFile(m_folder + "bm_app.log", "app line 1\napp line 2\n");
    bremmel_test::writeFile(m_folder + "bm_transfers.log", transfers);
    bremmel_test::writeFile(m_folder + "cef_browser.log", "browser\n");

    macos_shim::setSystemVersion(10, 15, 0);
    un::scriptAuthorization(true);
    std::unique_ptr<IPlatformInit> platform(IPlatformInit::create());
    platform->init();
    // Acts out the start after a crash: the delegate registered by init() is asked for its
    // attachments, and reads the logs at this point.
    const std::vector<crashes::ErrorAttachment> attachments = crashes::reportCrash({"crash-1"});

    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].fileName, "log");
    const std::string expected = "\n---------------------- bm_app.log---------------------------\n\n"
                                 "app line 1\napp line 2\n"
                                 "\n---------------------- bm_transfers.log---------------------------\n\n" +
                                 transfers.substr(1000) +
                                 "\n---------------------- bm_transfers.log.0---------------------------\n\n"
                                 "\n---------------------- cef_browser.log---------------------------\n\n"
                                 "browser\n";
    EXPECT_EQ(attachments[0].text, expected);
}

TEST(CrashManagerDelegateTailTest, TheTailIsTheLastBytesAsValidUtf8)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    struct Case
    {
        // A std::string rather than a C string, so that a case can hold a zero byte; such data is
        // given with its length.
        std::string data;
        int limit;
        std::string text;
    };
    // The limit counts bytes, not characters. Two euro signs cut to 4 bytes begin with the last
    // byte of the first sign; that leftover is dropped and one whole sign remains. An unfinished
    // character at the end is not dropped: each of its two bytes becomes a replacement character.
    // The literal after \xFF is split because the hex escape would otherwise take in the following
    // "b".
    const Case cases[] = {
        {"", 10, ""},
        {"abc", 0, ""},
        {"abc", 10, "abc"},
        {"abcdef", 3, "def"},
        {"abc" + euro, 3, euro},
        // A cut inside a character starts at the next whole one.
        {euro + euro, 4, euro},
        {euro + "z", 2, "z"},
        // Bytes that are no UTF-8 read as the replacement character.
        {std::string("a\xFF"
                     "b",
                     3),
         3,
         "a\xEF\xBF\xBD"
         "b"},
        {std::string("ab\xE2\x82", 4), 4, "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("a\0b", 3), 3, std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrashManagerDelegate::logDataToString(c.data, c.limit), c.text) << "limit " << c.limit;
}

} // namespace
