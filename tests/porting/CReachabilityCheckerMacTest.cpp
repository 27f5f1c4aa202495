/*
 * Drives reachability checkers with injected answers instead of a real network and records which
 * answers arrive, in what order and on which thread. A host reachable at first look is answered
 * from a pool thread; otherwise the check is scheduled on the caller's run loop, and later changes
 * arrive there. A registry decides whether a callback still belongs to a live checker. The last
 * tests delete checkers inside a callback, during a stream of changes, and while a subscriber is
 * blocked.
 */
#include "Porting/CReachabilityCheckerMac.h"
#include "Porting/CPortingLibMac.h"
#include "Porting/CReachabilityCheckerRegistry.h"
#include "Porting/PortingLib.h"
#include "shims/macos/Reachability.h"
#include "shims/macos/RunLoop.h"
#include "tests/support/Wait.h"

#include <Poco/Delegate.h>
#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace bm_transfers;
namespace reachability = macos_shim::reachability;
using std::chrono::milliseconds;

namespace
{

// A host the tests decide about; it is never looked up.
const char kTestHost[] = "service.reachability.test";

// The thread is kept beside the value because the tests tell a pool answer from a run loop answer
// by where it arrived.
struct Answer
{
    bool reachable;
    std::thread::id thread;
};

struct Recorder
{
    // Runs on whichever thread delivers the answer, so the list is touched only under the lock.
    void onReachability(const void*, const bool& reachable)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers.push_back(Answer{reachable, std::this_thread::get_id()});
    }
    // Returns a copy, so a test can inspect the answers without the lock while more arrive.
    std::vector<Answer> all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.size();
    }

    std::mutex mutex;
    std::vector<Answer> answers;
};

class CReachabilityCheckerMacTest : public ::testing::Test
{
protected:
    // Injected answers are shared by the whole process, so leftovers are cleared before the
    // library starts and again after it stops.
    void SetUp() override
    {
        reachability::clearInjections();
        porting_init();
    }
    void TearDown() override
    {
        porting_uninit();
        reachability::clearInjections();
    }

    // The event keeps a pointer to the recorder, so the recorder must outlive the checker; tests
    // declare it first so that it is destroyed last.
    std::unique_ptr<IReachabilityChecker> makeChecker(const std::string& host, Recorder& recorder)
    {
        std::unique_ptr<IReachabilityChecker> checker(IReachabilityChecker::create(host));
        checker->reachabilityEvent += Poco::delegate(&recorder, &Recorder::onReachability);
        return checker;
    }

    // Runs the calling thread's loop until the condition holds or the time is up. Changes to a
    // scheduled host are delivered only while this loop runs, so a plain wait would not see them.
    bool runLoopUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(10000))
    {
        return macos_shim::RunLoop::current()->runUntil(done, limit);
    }
};

} // namespace

TEST_F(CReachabilityCheckerMacTest, AHostReachableAtFirstLookGetsExactlyOneAsynchronousTrue)
{
    for (const char* host : {"localhost", "127.0.0.1"})
    {
        Recorder recorder;
        std::unique_ptr<IReachabilityChecker> checker = makeChecker(host, recorder);
        checker->initiateAsyncCheck();
        EXPECT_EQ(reachability::scheduledTargets(), 0U) << host << ": never scheduled";
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return recorder.count() == 1; })) << host;
        // Nothing else may come, on the run loop or elsewhere.
        runLoopUntil([] { return false; }, milliseconds(200));
        // A copy is taken after the extra 200 milliseconds, so a second answer in that time would
        // make the size 2.
        const std::vector<Answer> answers = recorder.all();
        ASSERT_EQ(answers.size(), 1U) << host;
        EXPECT_TRUE(answers[0].reachable) << host;
        EXPECT_NE(answers[0].thread, std::this_thread::get_id()) << host << ": answered on a pool thread";
    }
}

TEST_F(CReachabilityCheckerMacTest, AnUnreachableHostStaysSilentUntilItsReachabilityChanges)
{
    // The host is made unreachable before the check starts; reachable at first look, it would be
    // answered from the pool and never scheduled.
    reachability::injectReachability(kTestHost, false);
    Recorder recorder;
    std::unique_ptr<IReachabilityChecker> checker = makeChecker(kTestHost, recorder);
    checker->initiateAsyncCheck();
    EXPECT_EQ(reachability::scheduledTargets(), 1U);
    // The expected result is a timeout: being unreachable at the start is not reported, only a
    // later change is.
    EXPECT_FALSE(runLoopUntil([&] { return recorder.count() > 0; }, milliseconds(300)));

    reachability::injectReachability(kTestHost, true);
    ASSERT_TRUE(runLoopUntil([&] { return recorder.count() == 1; }));
    reachability::injectReachability(kTestHost, true); // no change, no answer
    reachability::injectReachability(kTestHost, false);
    // The count of 2 also covers the repeated true before it: had that been delivered, the second
    // recorded answer would be true instead of false.
    ASSERT_TRUE(runLoopUntil([&] { return recorder.count() == 2; }));

    const std::vector<Answer> answers = recorder.all();
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_TRUE(answers[0].reachable);
    EXPECT_FALSE(answers[1].reachable);
    EXPECT_EQ(answers[0].thread, std::this_thread::get_id()) << "changes come on the caller's run loop";

    checker.reset();
    // Deleting the checker must also take its target off the run loop.
    EXPECT_EQ(reachability::scheduledTargets(), 0U);
}

TEST_F(CReachabilityCheckerMacTest, ACheckThatCannotBeScheduledAnswersFalseAtOnce)
{
    reachability::injectReachability(kTestHost, false);
    reachability::failScheduling(true);
    Recorder recorder;
    std::unique_ptr<IReachabilityChecker> checker = makeChecker(kTestHost, recorder);
    checker->initiateAsyncCheck();
    // Read with no waiting in between: the answer must already have been given inside
    // initiateAsyncCheck, on the calling thread.
    const std::vector<Answer> answers = recorder.all();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_FALSE(answers[0].reachable);
    EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
}

TEST_F(CReachabilityCheckerMacTest, ANameTheSystemCannotTakeThrows)
{
    for (const char* host : {"", "two words", "tab\there"})
    {
        try
        {
            // The exception is expected from create itself, so there is no checker to release.
            std::unique_ptr<IReachabilityChecker> checker(IReachabilityChecker::create(host));
            ADD_FAILURE() << "no exception for '" << host << "'";
        }
        catch (const CReachabilityCheckerMac::CReachabilityCreationFailure& failure)
        {
            EXPECT_STREQ(failure.what(), "Failed to create system reachability component!");
        }
    }
}

TEST_F(CReachabilityCheckerMacTest, TheRegistryDecidesWhetherACallbackIsDelivered)
{
    Recorder recorder;
    std::unique_ptr<IReachabilityChecker> checker = makeChecker(kTestHost, recorder);
    CReachabilityCheckerRegistry* registry = CReachabilityCheckerMac::getRegistry();
    ASSERT_NE(registry, nullptr);
    // Nothing in the test registers the checker; creating it while the library is started is
    // enough.
    ASSERT_TRUE(registry->isRegsiterred(checker.get()));

    // The callback is called directly, with the checker as its context pointer. Of the two calls
    // only the first may count, since the second has no checker to deliver to.
    CReachabilityCheckerMac::ReachabilityCallBack(nullptr, reachability::kFlagReachable, checker.get());
    CReachabilityCheckerMac::ReachabilityCallBack(nullptr, reachability::kFlagReachable, nullptr);
    ASSERT_EQ(recorder.count(), 1U);
    EXPECT_TRUE(recorder.all()[0].reachable);

    registry->unregisterReachabilityChecker(checker.get());
    CReachabilityCheckerMac::ReachabilityCallBack(nullptr, 0, checker.get());
    EXPECT_EQ(recorder.count(), 1U) << "a callback for an unregistered checker is dropped";

    // The address is kept only to look it up after deletion; it must not be dereferenced.
    IReachabilityChecker* raw = checker.get();
    checker.reset();
    EXPECT_FALSE(registry->isRegsiterred(raw));
}

TEST_F(CReachabilityCheckerMacTest, WithoutThePlatformLibraryCallbacksAreDeliveredUnchecked)
{
    // Stopping the library before the checker is made leaves no registry to ask, and a callback
    // must then go through without the lookup. The fixture's own stop at the end comes on top of
    // this one.
    porting_uninit();
    reachability::injectReachability(kTestHost, false);
    Recorder recorder;
    std::unique_ptr<IReachabilityChecker> checker = makeChecker(kTestHost, recorder);
    EXPECT_EQ(CReachabilityCheckerMac::getRegistry(), nullptr);
    checker->initiateAsyncCheck();
    reachability::injectReachability(kTestHost, true);
    ASSERT_TRUE(runLoopUntil([&] { return recorder.count() == 1; }));
    EXPECT_TRUE(recorder.all()[0].reachable);
}

TEST_F(CReachabilityCheckerMacTest, ASubscriberMayDeleteTheCheckerInsideItsAnswer)
{
    struct Case
    {
        const char* host;
        bool injected;
    };
    // The two hosts cover both ways an answer arrives: the address is answered from the pool, the
    // injected host by a change on this thread's run loop.
    for (const Case c : {Case{"127.0.0.1", false}, Case{kTestHost, true}})
    {
        if (c.injected)
            reachability::injectReachability(c.host, false);
        // The pointer is atomic because the pool answer may delete the checker on another thread.
        std::atomic<IReachabilityChecker*> checker{IReachabilityChecker::create(c.host)};
        std::atomic<bool> deleted{false};
        struct Deleter
        {
            std::atomic<IReachabilityChecker*>* checker;
            std::atomic<bool>* deleted;
            void onReachability(const void*, const bool&)
            {
                // The exchange takes the pointer and leaves null in one step, so the checker is
                // deleted once even if a further answer came. This destroys the event while it is
                // still notifying its subscribers.
                delete checker->exchange(nullptr);
                *deleted = true;
            }
        } deleter{&checker, &deleted};
        checker.load()->reachabilityEvent += Poco::delegate(&deleter, &Deleter::onReachability);
        // After this call the checker may already be gone, so the test does not use the pointer
        // again.
        checker.load()->initiateAsyncCheck();
        if (c.injected)
            reachability::injectReachability(c.host, true);
        // The flag is set after the delete, so the count of scheduled targets below is read once
        // destruction has finished.
        ASSERT_TRUE(runLoopUntil([&] { return deleted.load(); })) << c.host;
        EXPECT_EQ(reachability::scheduledTargets(), 0U) << c.host;
    }
}

TEST_F(CReachabilityCheckerMacTest, DestructionOnAnotherThreadWhileAnswersArriveIsSafe)
{
    // The checker lives on a stand-in for the main thread, whose run loop delivers its changes,
    // and is destroyed on this thread (as the library does, on a task) while answers keep coming.
    reachability::injectReachability(kTestHost, false);
    for (int round = 0; round < 50; ++round)
    {
        Recorder recorder;
        std::promise<IReachabilityChecker*> made;
        std::promise<std::shared_ptr<macos_shim::RunLoop>> loopOf;
        std::thread mainThread([&] {
            // Even rounds use localhost, which is answered from the pool; odd rounds use the
            // injected host, whose changes come through the run loop.
            IReachabilityChecker* checker = IReachabilityChecker::create(round % 2 ? kTestHost : "localhost");
            checker->reachabilityEvent += Poco::delegate(&recorder, &Recorder::onReachability);
            checker->initiateAsyncCheck();
            // The loop is handed over as a shared pointer because only its own thread can get it
            // through current(), while the other thread has to stop it later.
            loopOf.set_value(macos_shim::RunLoop::current());
            made.set_value(checker);
            macos_shim::RunLoop::current()->run();
        });
        std::unique_ptr<IReachabilityChecker> checker(made.get_future().get());
        const std::shared_ptr<macos_shim::RunLoop> loop = loopOf.get_future().get();
        // Gives true, false, true, false, true. The injected host is unreachable when a round
        // begins, so each of the five is a real change.
        for (int change = 0; change < 5; ++change)
            reachability::injectReachability(kTestHost, change % 2 == 0);
        checker.reset();
        // Taken after destruction has returned, as the base for what may still land.
        const std::size_t atDestruction = recorder.count();

        // Nothing begins after destruction: at most the calls under way then (one on the run
        // loop, one on the pool) still land.
        reachability::injectReachability(kTestHost, true);
        // Also puts the host back to unreachable for the next round.
        reachability::injectReachability(kTestHost, false);
        // The loop is stopped, its thread joined and the pool drained before the final count. The
        // recorder is local to the round, so no call may still be using it when the round ends.
        loop->stop();
        mainThread.join();
        Poco::ThreadPool::defaultPool().joinAll();
        EXPECT_LE(recorder.count(), atDestruction + 2) << "round " << round;
    }
    EXPECT_EQ(reachability::scheduledTargets(), 0U);
}

TEST_F(CReachabilityCheckerMacTest, DestructionDoesNotWaitForASubscriberThatWaitsForTheDestroyer)
{
    // The library deletes a checker on a task that holds the manager's lock; a late answer's
    // subscriber waits for that same lock. Destruction must come back all the same.
    reachability::injectReachability(kTestHost, false);
    // Stands for the manager's lock; this thread holds it while it destroys the checker.
    std::mutex managerLock;
    std::atomic<bool> entered{false};
    std::atomic<int> finished{0};
    struct Subscriber
    {
        std::mutex* lock;
        std::atomic<bool>* entered;
        std::atomic<int>* finished;
        void onReachability(const void*, const bool&)
        {
            *entered = true;
            // Blocks until the destroying thread lets go of the lock. The entered flag is set
            // before this line, so the test can tell that the callback is under way.
            std::lock_guard<std::mutex> held(*lock);
            ++*finished;
        }
    } subscriber{&managerLock, &entered, &finished};

    std::promise<IReachabilityChecker*> made;
    std::promise<std::shared_ptr<macos_shim::RunLoop>> loopOf;
    std::thread mainThread([&] {
        IReachabilityChecker* checker = IReachabilityChecker::create(kTestHost);
        checker->reachabilityEvent += Poco::delegate(&subscriber, &Subscriber::onReachability);
        checker->initiateAsyncCheck();
        loopOf.set_value(macos_shim::RunLoop::current());
        made.set_value(checker);
        macos_shim::RunLoop::current()->run();
    });
    std::unique_ptr<IReachabilityChecker> checker(made.get_future().get());
    const std::shared_ptr<macos_shim::RunLoop> loop = loopOf.get_future().get();
    {
        // Taken before the change is injected, so the subscriber is sure to find the lock held and
        // to be stuck inside its callback when the checker goes.
        std::lock_guard<std::mutex> held(managerLock);
        reachability::injectReachability(kTestHost, true);
        // Without this wait the checker could be destroyed before the callback began, and the case
        // under test would not arise.
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return entered.load(); }));
        checker.reset(); // with the lock held, while the subscriber waits for it
    }
    // The lock is free once the block above ends, so the callback can finish although its checker
    // no longer exists.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return finished.load() == 1; }));
    loop->stop();
    // The join must come before the locals go out of scope, since the subscriber and its lock are
    // used on that thread.
    mainThread.join();
    EXPECT_EQ(reachability::scheduledTargets(), 0U);
}
