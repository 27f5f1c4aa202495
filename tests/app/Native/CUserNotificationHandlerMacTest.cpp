/*
 * Checks the permission request and the two routes a notification can take, using scripted
 * notification centres and a chosen system version. init() on the platform object starts the
 * permission check, and a handler built afterwards from the same object takes the answer, waiting
 * for it while it is still open. On the default version, 10.15.7, requests go to the user
 * notification centre; on 10.13.6 they go to the legacy one. The answer arrives on another thread,
 * so late answers and handlers built too early are covered as well.
 */
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationHandlerMac.h"
#include "bm-mac/Bremmel-CEF/Native/CPlatformInitMac.h"
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationPermissionsMac.h"

#include "PlatformShimTest.h"

#include <future>
#include <memory>
#include <thread>

namespace
{

using bremmel::CPlatformInitMac;
using bremmel::CUserNotificationHandlerMac;
using bremmel::CUserNotificationPermissionsMac;
using bremmel::IPlatformInit;
using bremmel::IUserNotificationHandler;
namespace un = macos_shim::user_notifications;
namespace legacy = macos_shim::legacy_user_notifications;

class CUserNotificationHandlerMacTest : public bremmel_test::PlatformShimTest
{
protected:
    void SetUp() override
    {
        PlatformShimTest::SetUp();
        // A test that needs another version sets it before startedHandler(), because the version
        // decides whether permission is requested at all.
        macos_shim::setSystemVersion(10, 15, 7);
    }

    // The handler as the notification manager makes it: after the platform start-up ran.
    std::unique_ptr<IUserNotificationHandler> startedHandler()
    {
        // Has to come before the handler is made: a handler that finds no check started does not
        // wait and is not allowed to show anything.
        m_platform->init();
        return std::unique_ptr<IUserNotificationHandler>(IUserNotificationHandler::create(m_platform.get()));
    }

    // The URL has a default because only the test of the legacy route looks at it.
    static IUserNotificationHandler::NotificationInfo info(const std::string& title, const std::string& message,
                                                           const std::string& url = "https://example.test/b/1")
    {
        return IUserNotificationHandler::NotificationInfo{title, message, url};
    }

    // Owned by the fixture and given to handlers as a raw pointer. One test destroys it early,
    // while the permission request is still open.
    std::unique_ptr<CPlatformInitMac> m_platform{new CPlatformInitMac};
};

TEST_F(CUserNotificationHandlerMacTest, GrantedNotificationsGoToTheNotificationCentreOneIdentifierForAll)
{
    // The answer is scripted before startedHandler(), whose init() sends the request.
    un::scriptAuthorization(true);
    const std::unique_ptr<IUserNotificationHandler> handler = startedHandler();
    ASSERT_NE(dynamic_cast<CUserNotificationHandlerMac*>(handler.get()), nullptr);
    EXPECT_EQ(un::authorizationRequests(), (std::vector<unsigned long>{un::kOptionSound | un::kOptionAlert}));
    EXPECT_TRUE(systemLogHas("Checking for notification permissions"));
    // The answer came from the system's own thread.
    const std::thread::id answeredOn = systemLogThread("Permissions granted: 1");
    // A default-constructed id belongs to no thread, so this has to be ruled out before the
    // comparison with the current thread means anything.
    EXPECT_NE(answeredOn, std::thread::id());
    EXPECT_NE(answeredOn, std::this_thread::get_id());
    EXPECT_EQ(handler->getActiveManager(), nullptr);

    handler->handleNotification(info("Upload complete", "3 files sent"));
    // Empty texts are not filtered out: they make a request of their own, hence the two entries
    // expected below.
    handler->handleNotification(info("", ""));

    const std::vector<un::NotificationRequest> added = un::addedRequests();
    ASSERT_EQ(added.size(), 2u);
    // The system's centre replaces an earlier request that has the same identifier, while the shim
    // records both adds, so both can be examined here.
    EXPECT_EQ(added[0].identifier, "BmNotification");
    EXPECT_EQ(added[1].identifier, "BmNotification");
    EXPECT_EQ(added[0].content.title, "Upload complete");
    EXPECT_EQ(added[0].content.body, "3 files sent");
    EXPECT_EQ(added[1].content.title, "");
    EXPECT_EQ(added[1].content.body, "");
    // Today's date, by year, month and day only, once.
    const un::DateComponents today = un::currentDateComponents(28);
    // 28 is 4 + 8 + 16, the calendar unit bits for year, month and day.
    EXPECT_EQ(added[0].trigger.components.units, 28u);
    EXPECT_EQ(added[0].trigger.components.year, today.year);
    EXPECT_EQ(added[0].trigger.components.month, today.month);
    EXPECT_EQ(added[0].trigger.components.day, today.day);
    EXPECT_FALSE(added[0].trigger.repeats);
    EXPECT_TRUE(legacy::scheduledNotifications().empty());
    EXPECT_TRUE(systemLogHas("Using UNUserNotificationCenter API to show notifications"));

    // Shown as an alert, without sound or badge, also while the application is in front.
    EXPECT_EQ(un::presentationOptions(added[0], 999), un::kOptionAlert);
}

TEST_F(CUserNotificationHandlerMacTest, DeniedNotificationsAreNotShown)
{
    un::scriptAuthorization(false, "The user said no");
    const std::unique_ptr<IUserNotificationHandler> handler = startedHandler();
    handler->handleNotification(info("Upload complete", "3 files sent"));
    EXPECT_TRUE(un::addedRequests().empty());
    // A refusal does not lead to the legacy centre instead; the notification is dropped.
    EXPECT_TRUE(legacy::scheduledNotifications().empty());
    EXPECT_TRUE(systemLogHas("Permissions granted: 0"));
    EXPECT_FALSE(systemLogHas("Using UNUserNotificationCenter API to show notifications"));
}

TEST_F(CUserNotificationHandlerMacTest, BeforeMojaveNoPermissionIsAskedAndTheUrlTravelsInTheUserInfo)
{
    macos_shim::setSystemVersion(10, 13, 6);
    // Together with the second clock reading below, this brackets the delivery date: the
    // notification is due at once and not at some later time.
    const auto before = std::chrono::system_clock::now();
    const std::unique_ptr<IUserNotificationHandler> handler = startedHandler();
    handler->handleNotification(info("Download complete", "Holiday photos", "https://example.test/b/42"));

    EXPECT_TRUE(un::authorizationRequests().empty());
    EXPECT_TRUE(un::addedRequests().empty());
    const std::vector<legacy::UserNotification> scheduled = legacy::scheduledNotifications();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].title, "Download complete");
    EXPECT_EQ(scheduled[0].informativeText, "Holiday photos");
    EXPECT_EQ(scheduled[0].userInfo, (std::map<std::string, std::string>{{"url", "https://example.test/b/42"}}));
    EXPECT_GE(scheduled[0].deliveryDate, before);
    EXPECT_LE(scheduled[0].deliveryDate, std::chrono::system_clock::now());
    EXPECT_TRUE(systemLogHas("Using NSUserNotificationCenter API to show notifications"));
}

TEST_F(CUserNotificationHandlerMacTest, TheHandlerWaitsUntilTheUserHasAnswered)
{
    // Nothing scripted: the system's request waits for the user.
    m_platform->init();
    // One request is open and unanswered, so the constructor below has something to wait for.
    ASSERT_EQ(un::waitingAuthorizations(), 1);
    std::promise<bool> made;
    std::future<bool> allowed = made.get_future();
    // The constructor blocks, so it runs on a second thread; on this one, nobody would be left to
    // give the answer.
    std::thread constructing([&] {
        CUserNotificationHandlerMac handler(m_platform.get());
        made.set_value(handler.isAllowed());
    });
    // A wait of zero only polls. The answer is given on the next line, so a promise already
    // fulfilled here would mean that the constructor had not waited.
    EXPECT_EQ(allowed.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(un::answerWaitingAuthorizations(true), 1);
    constructing.join();
    EXPECT_TRUE(allowed.get());
}

TEST_F(CUserNotificationHandlerMacTest, AHandlerMadeBeforeTheCheckStartedDoesNotWaitAndShowsNothing)
{
    un::scriptAuthorization(true);
    // An approval is scripted but init() has not run, so no answer is on its way and waiting would
    // never end. The false below therefore comes from the missing check, not from a refusal.
    CUserNotificationHandlerMac early(m_platform.get());
    EXPECT_FALSE(early.isAllowed());
    EXPECT_TRUE(un::authorizationRequests().empty());
    EXPECT_TRUE(systemLogHas("Notification permissions were not checked yet: notifications are not allowed"));
    early.handleNotification(info("Upload complete", "3 files sent"));
    EXPECT_TRUE(un::addedRequests().empty());

    // Other platform objects, or none, carry no permission at all.
    struct OtherPlatform : IPlatformInit
    {
        void init() override {}
    } other;
    EXPECT_FALSE(CUserNotificationHandlerMac(&other).isAllowed());
    EXPECT_FALSE(CUserNotificationHandlerMac(nullptr).isAllowed());
}

TEST_F(CUserNotificationHandlerMacTest, ThePermissionIsAskedOnceAndKept)
{
    // Two different answers are scripted, so a second request could turn the result into a refusal
    // besides raising the request count.
    un::scriptAuthorization(true);
    un::scriptAuthorization(false);
    CUserNotificationPermissionsMac permissions;
    EXPECT_FALSE(permissions.isCheckStarted());
    permissions.initPermissionsCheck();
    permissions.initPermissionsCheck();
    EXPECT_TRUE(permissions.isCheckStarted());
    EXPECT_TRUE(permissions.areNotificationsAllowed());
    // Read a second time because the answer must survive the first reading, unlike a value that
    // can be fetched only once.
    EXPECT_TRUE(permissions.areNotificationsAllowed());
    EXPECT_EQ(un::authorizationRequests().size(), 1u);
}

TEST_F(CUserNotificationHandlerMacTest, AnAnswerArrivingAfterThePlatformObjectWentIsHarmless)
{
    m_platform->init();
    // The request is still open when its owner goes, so the code that receives the answer must not
    // depend on the platform object being alive.
    m_platform.reset();
    EXPECT_EQ(un::answerWaitingAuthorizations(true), 1);
    // Joins the system's thread that delivered the answer.
    un::reset();
    // Checked after the join, since the delivering thread might not have written the line before
    // it.
    EXPECT_TRUE(systemLogHas("Permissions granted: 1"));
}

TEST_F(CUserNotificationHandlerMacTest, AFailedAddIsLoggedAndAGoneHandlerIsNoLongerTheCentresDelegate)
{
    un::scriptAuthorization(true);
    std::unique_ptr<IUserNotificationHandler> handler = startedHandler();
    // Permission stays granted and only the add fails, so the handler gets as far as handing over
    // the request.
    un::scriptAddFailure("Notifications are not allowed for this application");
    handler->handleNotification(info("Upload complete", "3 files sent"));
    EXPECT_TRUE(systemLogHas("Notifications are not allowed for this application"));
    EXPECT_NE(un::delegate(), nullptr);
    // Destroying the handler has to withdraw the delegate, so that the centre does not call into
    // an object that is gone.
    handler.reset();
    EXPECT_EQ(un::delegate(), nullptr);
}

} // namespace
