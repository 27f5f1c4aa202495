/*
 * Checks how CUserNotificationManager carries notification activations from a platform's
 * activation source to the callback its owner sets. A scripted source keeps the function the
 * manager installs, so a test can raise an activation at will, and it can also report one as
 * pending. Pending data is pulled by startup(), while later activations are pushed through the
 * installed function; both end up in the same recorder. Delivery of pending data needs the
 * callback to be set before startup() runs.
 */
#include "bm-mac/Bremmel-CEF/Shell/CUserNotificationManager.h"
#include "bm-mac/Bremmel-CEF/Native/IUserNotificationActiveManager.h"
#include "bm-mac/Bremmel-CEF/Native/IUserNotificationHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using bremmel::CUserNotificationManager;
using bremmel::IUserNotificationActiveManager;
using bremmel::IUserNotificationHandler;

namespace
{

// A platform's activation source: activations come when the test fires them; one may wait as pending.
// Like a platform that keeps its pending record, it answers the same pending data on every ask.
class ScriptedActiveManager : public IUserNotificationActiveManager
{
public:
    std::function<void(const std::string&)> callback;
    std::string pending;
    bool hasPending = false;
    int pendingReads = 0;

    void setActivationCallback(const std::function<void(const std::string&)>& cb) override { callback = cb; }
    std::string getPendingActivationData() override
    {
        ++pendingReads;
        return pending;
    }
    bool hasPendingActivation() override { return hasPending; }

    // Does nothing until the manager has installed its function, so a test that expects delivery
    // first asserts that the function is there.
    void fire(const std::string& data)
    {
        if (callback)
            callback(data);
    }
};

class TestNotificationHandler : public IUserNotificationHandler
{
public:
    explicit TestNotificationHandler(IUserNotificationActiveManager* active) : m_active(active) {}
    std::vector<NotificationInfo> shown;

    void handleNotification(const NotificationInfo& info) override { shown.push_back(info); }
    IUserNotificationActiveManager* getActiveManager() override { return m_active; }

private:
    // Not owned: the tests declare the source ahead of the manager so that it is destroyed after
    // it. Null stands for a platform with no activation source.
    IUserNotificationActiveManager* m_active;
};

struct Received
{
    std::vector<std::string> data;
    // The returned function captures this, so the recorder must stay where it is for as long as
    // activations can arrive.
    CUserNotificationManager::ActivationCallback callback()
    {
        return [this](const std::string& d) { data.push_back(d); };
    }
};

} // namespace

TEST(CUserNotificationManager, WithoutAnActivationSourceNothingIsEverDelivered)
{
    auto handler = std::make_shared<TestNotificationHandler>(nullptr);
    CUserNotificationManager manager(handler);
    Received received;
    manager.setActivationCallback(received.callback());
    manager.startup();
    manager.startup();
    EXPECT_TRUE(received.data.empty());

    // A manager left without any handler behaves the same and shares nothing.
    CUserNotificationManager empty{std::shared_ptr<IUserNotificationHandler>()};
    empty.setActivationCallback(received.callback());
    empty.startup();
    EXPECT_TRUE(received.data.empty());
    EXPECT_FALSE(empty.getUserNotificationHandler());
}

TEST(CUserNotificationManager, PendingActivationIsDeliveredOnceAndLaterOnesGoStraightThrough)
{
    ScriptedActiveManager active;
    active.hasPending = true;
    active.pending = "{\"bucketId\":\"b-1\"}";
    CUserNotificationManager manager(std::make_shared<TestNotificationHandler>(&active));
    Received received;

    // Before a callback exists the pending activation stays where it is.
    manager.startup();
    // The read count shows that startup() did not fetch the data and drop it; the next startup()
    // after the callback is set can still deliver it.
    EXPECT_EQ(0, active.pendingReads);

    manager.setActivationCallback(received.callback());
    ASSERT_TRUE(active.callback);
    manager.startup();
    // The page may report ready again (a reload): the same click is not raised a second time.
    manager.startup();
    // The source still reports b-1 as pending on the second startup(), so a single entry means the
    // manager itself remembers having delivered it.
    EXPECT_EQ((std::vector<std::string>{"{\"bucketId\":\"b-1\"}"}), received.data);

    active.fire("{\"bucketId\":\"b-2\"}");
    EXPECT_EQ((std::vector<std::string>{"{\"bucketId\":\"b-1\"}", "{\"bucketId\":\"b-2\"}"}), received.data);
}

TEST(CUserNotificationManager, NothingPendingMeansNoCallAtStartup)
{
    ScriptedActiveManager active;
    CUserNotificationManager manager(std::make_shared<TestNotificationHandler>(&active));
    Received received;
    manager.setActivationCallback(received.callback());
    manager.startup();
    EXPECT_TRUE(received.data.empty());
    // An empty record alone could hide a read whose result was thrown away; the count rules that
    // out.
    EXPECT_EQ(0, active.pendingReads);
}

TEST(CUserNotificationManager, HandlerIsSharedAndOutlivesTheManager)
{
    auto handler = std::make_shared<TestNotificationHandler>(nullptr);
    std::weak_ptr<TestNotificationHandler> watch = handler;
    std::shared_ptr<IUserNotificationHandler> share;
    {
        // Moving the pointer in leaves the test with only the weak one, so from here the manager
        // and the share decide how long the handler lives.
        CUserNotificationManager manager(std::move(handler));
        share = manager.getUserNotificationHandler();
        ASSERT_EQ(watch.lock().get(), share.get());
        share->handleNotification({"Upload complete", "3 files", "https://app.test/b/1"});
    }
    ASSERT_FALSE(watch.expired());
    ASSERT_EQ(1u, watch.lock()->shown.size());
    EXPECT_EQ("Upload complete", watch.lock()->shown[0].title);
    // The manager is already gone, so this drops the last owner; a handler still alive afterwards
    // would mean a leaked reference.
    share.reset();
    EXPECT_TRUE(watch.expired());
}
