/*
 * Drives the scheduler of failed groups with a fake clock: a test registers groups, advances the
 * clock and calls checkNow, which returns once the groups that are due have been resumed. The fake
 * group counts its resumes and can hold one open, so a test with a second thread can act between a
 * group leaving the schedule and the end of its resume. Groups are registered as plain pointers,
 * so a removal must not return while the restarter may still call the group. The last two tests
 * use the system clock and the process-wide instance instead.
 */
#include "bm-transfers/Engine/CFailedGroupsRestarter.h"
#include "bm-transfers/Engine/IEngineClock.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using bm_transfers::CFailedGroupsRestarter;
using bremmel_engine_test::FakeEngineClock;

namespace
{

// In seconds, as the due time in the log and advanceSeconds are.
constexpr std::uint32_t INTERVAL = 300;

// A group that counts the resumes it gets; it can hold a resume until released, or throw from it.
class FakeGroup : public bm_transfers::ITransferGroup
{
public:
    // Announces that it was entered, then waits while the hold is on. The wait gives up the mutex,
    // so hold and isInResume can get in meanwhile. It ends after 20 seconds at the latest, so a
    // hold that is never lifted delays a test but does not hang it.
    void resumeGroup(bool automatic) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        inResume = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return !holdResume; });
        inResume = false;
        // Counted after the hold, so the count stays at 0 while the resume is held open.
        ++resumes;
        lastAutomatic = automatic;
        m_changed.notify_all();
        // Thrown after the count was raised, so a refused resume still counts as one.
        if (throwOnResume)
            throw std::runtime_error("resume refused");
    }
    // Sees a resume only while it is in progress, so a test switches the hold on first; otherwise
    // the resume could begin and end unnoticed. Returns false after 20 seconds.
    bool waitInResume()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return inResume; });
    }
    bool isInResume()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return inResume;
    }
    void hold(bool on)
    {
        // Changing the flag under the mutex keeps the change from falling between the waiter's
        // test of it and its sleep, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        holdResume = on;
        m_changed.notify_all();
    }

    void pauseGroup() override {}
    void cancelGroup() override {}
    bool isPaused() override { return false; }
    void loadInfoFromDb() override {}
    void startup() override {}
    void markCompleted() override {}
    void setCallback(void*) override {}
    void getBucketId(std::string& out) override { out = m_bucket; }
    const std::string& getBucketId() override { return m_bucket; }
    void getBucketToken(std::string& out) override { out.clear(); }
    int getId() override { return 0; }
    void resumeGroupAsync(bool) override {}
    void setRetryCounter(unsigned int, bool) override {}

    // Atomic because tests read them without the mutex, possibly while another thread is in
    // resumeGroup.
    std::atomic<int> resumes{0};
    std::atomic<bool> lastAutomatic{false};
    std::atomic<bool> throwOnResume{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool holdResume = false;
    bool inResume = false;
    std::string m_bucket = "bucket";
};

class FailedGroupsRestarterTest : public bremmel_engine_test::EngineLogFixture
{
protected:
    FakeEngineClock m_clock;
};

} // namespace

TEST_F(FailedGroupsRestarterTest, GroupIsResumedAutomaticallyOnceItsIntervalHasPassed)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup group;
    // Serves only the log check: the text gives the due time in wall-clock seconds, so the
    // milliseconds are divided by 1000 before 300 is added.
    const std::uint64_t dueWall = m_clock.wallMs() / 1000 + INTERVAL;
    restarter.registerFailedGroup(&group);
    // After 299 seconds the group is not due; one more second makes exactly 300, which already
    // counts as due.
    m_clock.advanceSeconds(INTERVAL - 1);
    restarter.checkNow();
    EXPECT_EQ(group.resumes.load(), 0);
    m_clock.advanceSeconds(1);
    restarter.checkNow();
    EXPECT_EQ(group.resumes.load(), 1);
    EXPECT_TRUE(group.lastAutomatic.load());
    // Taken off the schedule: no second resume.
    m_clock.advanceSeconds(INTERVAL);
    restarter.checkNow();
    EXPECT_EQ(group.resumes.load(), 1);
    EXPECT_TRUE(logged("Registering failed group in group restarter... Group should be resumed at: " +
                       std::to_string(dueWall)));
    EXPECT_TRUE(logged("Group restarter: obtained group to restart"));
}

TEST_F(FailedGroupsRestarterTest, RegisteringAgainMovesTheDueTime)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup group;
    restarter.registerFailedGroup(&group);
    m_clock.advanceSeconds(200);
    restarter.registerFailedGroup(&group);
    m_clock.advanceSeconds(150); // due for the first registration, not for the second
    restarter.checkNow();
    EXPECT_EQ(group.resumes.load(), 0);
    // The registration at 200 seconds moved the due time from 300 to 500. Nothing happens at 350,
    // and at 500 there is one resume, not one for each registration.
    m_clock.advanceSeconds(150);
    restarter.checkNow();
    EXPECT_EQ(group.resumes.load(), 1);
}

TEST_F(FailedGroupsRestarterTest, TwoGroupsDueTogetherAreResumedAtTheSameWakeUp)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup first, second;
    restarter.registerFailedGroup(&first);
    restarter.registerFailedGroup(&second);
    m_clock.advanceSeconds(INTERVAL);
    // A single check has to serve both groups; taking one group per wake-up would leave the second
    // count at 0.
    restarter.checkNow();
    EXPECT_EQ(first.resumes.load(), 1);
    EXPECT_EQ(second.resumes.load(), 1);
}

TEST_F(FailedGroupsRestarterTest, GroupRemovedBeforeItsDueTimeIsNotResumed)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup group;
    restarter.registerFailedGroup(&group);
    restarter.removeFailedGroup(&group);
    restarter.removeFailedGroup(&group); // absent: nothing
    m_clock.advanceSeconds(INTERVAL);
    restarter.checkNow();
    EXPECT_EQ(group.resumes.load(), 0);
}

TEST_F(FailedGroupsRestarterTest, GroupRemovedAfterItWasTakenOutForResumingIsNotResumed)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup a, b;
    // Both are held because the test does not rely on which one is resumed first.
    a.hold(true);
    b.hold(true);
    restarter.registerFailedGroup(&a);
    restarter.registerFailedGroup(&b);
    m_clock.advanceSeconds(INTERVAL);
    // The future waits for its task when it is destroyed, and it is declared after the groups and
    // the restarter. So even if an assertion leaves the test early, the pass has ended before they
    // go.
    auto pass = std::async(std::launch::async, [&] { restarter.checkNow(); });
    // Both are taken out together; whichever is resumed first holds the thread there.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return a.isInResume() || b.isInResume(); }));
    // One pass resumes the groups one after another, and the first is held, so the answer cannot
    // change between this line and the removal below.
    const bool aFirst = a.isInResume();
    FakeGroup& first = aFirst ? a : b;
    FakeGroup& other = aFirst ? b : a;
    // The other group goes (as in its destructor) while it waits in the resume list.
    restarter.removeFailedGroup(&other);
    first.hold(false);
    // Released too, so that a wrong resume of this group would end and show up in its count.
    other.hold(false);
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(first.resumes.load(), 1);
    EXPECT_EQ(other.resumes.load(), 0);
}

TEST_F(FailedGroupsRestarterTest, RemovalWaitsForTheResumeCallInProgress)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    auto group = std::make_unique<FakeGroup>();
    group->hold(true);
    restarter.registerFailedGroup(group.get());
    m_clock.advanceSeconds(INTERVAL);
    auto pass = std::async(std::launch::async, [&] { restarter.checkNow(); });
    // The resume must have begun before the removal starts; otherwise the removal would just take
    // the group off the schedule and have nothing to wait for.
    ASSERT_TRUE(group->waitInResume());

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        restarter.removeFailedGroup(group.get());
        removed = true;
    });
    // Gives a removal that does not wait the time to return and be noticed. A slow remover thread
    // cannot make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed.load()) << "the group could go while the restarter still called it";
    group->hold(false);
    remover.join();
    // From here on the restarter no longer touches the group, so it may be destroyed.
    EXPECT_EQ(group->resumes.load(), 1);
    // Done on purpose while the pass may still be running, since the owner is free to destroy the
    // group as soon as the removal has returned.
    group.reset();
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(FailedGroupsRestarterTest, ThrowingResumeIsLoggedAndTheThreadGoesOn)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup failing, later;
    failing.throwOnResume = true;
    restarter.registerFailedGroup(&failing);
    m_clock.advanceSeconds(INTERVAL);
    // Returns normally although the resume throws: the exception is caught and logged inside the
    // restarter.
    restarter.checkNow();
    EXPECT_EQ(failing.resumes.load(), 1);

    restarter.registerFailedGroup(&later);
    m_clock.advanceSeconds(INTERVAL);
    restarter.checkNow();
    EXPECT_EQ(later.resumes.load(), 1);
    EXPECT_TRUE(logged("Group restarter: resuming a group failed: resume refused"));
}

TEST_F(FailedGroupsRestarterTest, SettingTheSystemTimeNeitherBringsForwardNorDelaysAResume)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup early, late;
    restarter.registerFailedGroup(&early);
    // The wall clock jumps a day ahead while no time has passed for the schedule, so nothing is
    // due.
    m_clock.shiftWallSeconds(86400);
    restarter.checkNow();
    EXPECT_EQ(early.resumes.load(), 0);

    restarter.registerFailedGroup(&late);
    // Puts the wall clock a day behind its start. The late group was registered a day ahead, so a
    // due time kept in wall-clock time would now lie two days and 300 seconds off. With elapsed
    // time, both groups are due after 300 seconds.
    m_clock.shiftWallSeconds(-2 * 86400);
    m_clock.advanceSeconds(INTERVAL);
    restarter.checkNow();
    EXPECT_EQ(early.resumes.load(), 1);
    EXPECT_EQ(late.resumes.load(), 1);
}

TEST_F(FailedGroupsRestarterTest, RestartAllGroupsInListResumesEachDespiteAFailure)
{
    CFailedGroupsRestarter restarter(m_clock, INTERVAL);
    FakeGroup a, b;
    a.throwOnResume = true;
    // The groups are resumed at once, with no registration and no clock step. The list has a
    // throwing group first and a null entry second, and neither may keep the third from its turn.
    restarter.restartAllGroupsInList({&a, nullptr, &b});
    EXPECT_EQ(a.resumes.load(), 1);
    EXPECT_EQ(b.resumes.load(), 1);
    EXPECT_TRUE(b.lastAutomatic.load());
}

TEST_F(FailedGroupsRestarterTest, DestructionEndsTheThreadPromptlyWhileItWaitsAFullInterval)
{
    // The real clocks: the thread is in its five-minute wait.
    auto restarter = std::make_unique<CFailedGroupsRestarter>(bm_transfers::IEngineClock::system(), INTERVAL);
    FakeGroup group;
    restarter->registerFailedGroup(&group);
    // Destroyed on another thread, so a destructor that sat out the 300 seconds would show as a
    // time-out after 20.
    auto destroyed = std::async(std::launch::async, [&] { restarter.reset(); });
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Destruction drops a group that is still scheduled without resuming it.
    EXPECT_EQ(group.resumes.load(), 0);
}

TEST_F(FailedGroupsRestarterTest, TheProcessHasOneRestarter)
{
    CFailedGroupsRestarter* instance = CFailedGroupsRestarter::getInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance, CFailedGroupsRestarter::getInstance());
}
