/*
 * Drives the sleep notifier against a shimmed power service and checks what each power message
 * turns into. A delivered message becomes work on the run loop of the thread that created the
 * notifier; running that loop calls the subscriber through sleepEvent and then, for messages that
 * need a reply, acknowledges them. The Subscriber records those calls, sometimes on the loop's
 * thread while the test thread polls it. Each test creates the notifier first, subscribes,
 * delivers a message and only then looks at the results.
 */
#include "Porting/ISleepNotifier.h"
#include "shims/macos/PowerManagement.h"
#include "shims/macos/RunLoop.h"
#include "tests/support/Wait.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace bm_transfers;
namespace power = macos_shim::power;
using std::chrono::milliseconds;

namespace
{

// Records every sleep event with whether its message was acknowledged when the subscriber ran.
struct Subscriber
{
    void onSleep(const void*, const bool& sleeping)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(sleeping);
        // Sampling the acknowledgement here, inside the callback, is what lets a test prove the
        // order: false now and true after the loop has run means the reply followed the event.
        acknowledgedBefore.push_back(power::isAcknowledged(current));
        thread = std::this_thread::get_id();
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }

    // Guards the vectors and the thread id. Tests read those fields directly only after the loop
    // has finished its work; before that they go through count().
    std::mutex mutex;
    std::vector<bool> events;
    std::vector<bool> acknowledgedBefore;
    std::thread::id thread;
    // Id of the message being handled. Atomic because the test thread stores it while the loop's
    // thread may be reading it.
    std::atomic<long> current{0};
};

class CSleepNotifierMacTest : public ::testing::Test
{
protected:
    // The shim's state is reached through free functions and so outlives a test; resetting on both
    // sides also covers a test that ended early on a failed ASSERT.
    void SetUp() override { power::reset(); }
    void TearDown() override { power::reset(); }
};

} // namespace

TEST_F(CSleepNotifierMacTest, PowerMessagesBecomeEventsAndAcknowledgements)
{
    struct Case
    {
        const char* name;
        unsigned message;
        std::vector<bool> events;
        bool acknowledged;
    };
    // Events and acknowledgements vary independently: "has powered on" raises an event without a
    // reply, "can sleep" gets a reply without an event, and "will power on" has neither, yet still
    // counts as one piece of loop work.
    const Case cases[] = {
        {"will sleep", power::kMessageSystemWillSleep, {true}, true},
        {"has powered on", power::kMessageSystemHasPoweredOn, {false}, false},
        {"can sleep", power::kMessageCanSystemSleep, {}, true},
        {"will power on", power::kMessageSystemWillPowerOn, {}, false},
    };
    const std::shared_ptr<macos_shim::RunLoop> loop = macos_shim::RunLoop::current();
    for (const Case& c : cases)
    {
        std::unique_ptr<ISleepNotifier> notifier(ISleepNotifier::create());
        Subscriber subscriber;
        notifier->sleepEvent += Poco::delegate(&subscriber, &Subscriber::onSleep);

        const long id = power::deliverMessage(c.message);
        // The id exists only after delivery, so it is stored before runPending() lets the callback
        // read it.
        subscriber.current = id;
        EXPECT_EQ(subscriber.count(), 0U) << c.name << ": nothing runs before the run loop does";
        EXPECT_EQ(loop->runPending(), 1U) << c.name;

        EXPECT_EQ(subscriber.events, c.events) << c.name;
        EXPECT_EQ(power::isAcknowledged(id), c.acknowledged) << c.name;
        if (!c.events.empty())
        {
            EXPECT_FALSE(subscriber.acknowledgedBefore[0]) << c.name << ": subscribers run before the acknowledgement";
            EXPECT_EQ(subscriber.thread, std::this_thread::get_id()) << c.name;
        }
        // The subscriber is declared after the notifier and is destroyed before it, so the
        // delegate has to be removed first.
        notifier->sleepEvent -= Poco::delegate(&subscriber, &Subscriber::onSleep);
    }
}

TEST_F(CSleepNotifierMacTest, AFailedRegistrationLeavesASilentNotifier)
{
    // Must come before create(), since the notifier registers while it is being made.
    power::failRegistration(true);
    std::unique_ptr<ISleepNotifier> notifier(ISleepNotifier::create());
    Subscriber subscriber;
    notifier->sleepEvent += Poco::delegate(&subscriber, &Subscriber::onSleep);
    EXPECT_EQ(power::registeredClients(), 0U);
    const long id = power::deliverMessage(power::kMessageSystemWillSleep);
    EXPECT_EQ(macos_shim::RunLoop::current()->runPending(), 0U);
    EXPECT_EQ(subscriber.count(), 0U);
    EXPECT_FALSE(power::isAcknowledged(id));
    notifier->sleepEvent -= Poco::delegate(&subscriber, &Subscriber::onSleep);
}

TEST_F(CSleepNotifierMacTest, AMessageWaitingWhenTheNotifierGoesIsDropped)
{
    auto notifier = std::make_unique<Subscriber>();
    std::unique_ptr<ISleepNotifier> sleepNotifier(ISleepNotifier::create());
    sleepNotifier->sleepEvent += Poco::delegate(notifier.get(), &Subscriber::onSleep);
    EXPECT_EQ(power::registeredClients(), 1U);
    power::deliverMessage(power::kMessageSystemWillSleep);
    // Destroys the notifier with its message still queued. The zero from runPending() below shows
    // that the queued work went away with it, rather than running and finding nobody to call.
    sleepNotifier.reset();
    EXPECT_EQ(power::registeredClients(), 0U);
    EXPECT_EQ(macos_shim::RunLoop::current()->runPending(), 0U);
    EXPECT_EQ(notifier->count(), 0U);
}

TEST_F(CSleepNotifierMacTest, MessagesArriveOnTheRunLoopOfTheThreadThatMadeTheNotifier)
{
    // A stand-in for the application's main thread: it makes the notifier and runs its loop.
    std::promise<ISleepNotifier*> made;
    std::promise<std::shared_ptr<macos_shim::RunLoop>> loopOf;
    std::promise<void> stopped;
    std::thread mainThread([&] {
        std::unique_ptr<ISleepNotifier> notifier(ISleepNotifier::create());
        // Set before the other promise, so the loop is already available once the test thread has
        // the notifier.
        loopOf.set_value(macos_shim::RunLoop::current());
        made.set_value(notifier.get());
        macos_shim::RunLoop::current()->run();
        // Keeps the notifier alive on this thread after run() returns, until the test thread
        // signals that it is done.
        stopped.get_future().wait();
    });
    ISleepNotifier* notifier = made.get_future().get();
    const std::shared_ptr<macos_shim::RunLoop> loop = loopOf.get_future().get();

    Subscriber subscriber;
    notifier->sleepEvent += Poco::delegate(&subscriber, &Subscriber::onSleep);
    const long sleepId = power::deliverMessage(power::kMessageSystemWillSleep);
    subscriber.current = sleepId;
    // The acknowledgement comes after the callback, so once it is seen the sleep event is already
    // recorded. The wake message gets no reply, so the next wait counts events instead.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return power::isAcknowledged(sleepId); }));
    const long wakeId = power::deliverMessage(power::kMessageSystemHasPoweredOn);
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return subscriber.count() == 2; }));
    notifier->sleepEvent -= Poco::delegate(&subscriber, &Subscriber::onSleep);

    loop->stop();
    stopped.set_value();
    // Joining first makes the unlocked reads of the subscriber below free of races.
    mainThread.join();
    EXPECT_EQ(subscriber.events, (std::vector<bool>{true, false}));
    EXPECT_FALSE(subscriber.acknowledgedBefore[0]);
    EXPECT_NE(subscriber.thread, std::this_thread::get_id());
    EXPECT_FALSE(power::isAcknowledged(wakeId));
}
