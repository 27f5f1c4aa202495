// What both engines share (scheduling, speed shares, activity, errors, stop-all, subscriptions, the
// worker), driven through the upload engine with real upload groups and fake files and channels.

#include "tests/transfers/Engine/EngineFakes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace bremmel_engine_fakes;
using bm_transfers::CTransferEngineBase;
using bm_transfers::ITransferChannel;

namespace
{

class EngineBaseTest : public UploadEngineFixture
{
};

// With room for two, the third file waits in its group; a completion hands its place on. A limit of 0
// is ignored.
TEST_F(EngineBaseTest, RunsAtMostTheLimitAndHandsFreedPlacesOn)
{
    makeEngine(2);
    engine->setMaxConcurrentTransfers(0);
    auto* group = makeGroup();
    queue(*group, {"a", "b", "c"});
    start();

    EXPECT_EQ(factory->channel("a").starts, 1);
    EXPECT_EQ(factory->channel("b").starts, 1);
    EXPECT_EQ(factory->channel("c").starts, 0);
    EXPECT_EQ(engine->snapshot().active.size(), 2u);

    factory->channel("a").report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->channel("c").starts, 1);
    auto lists = engine->snapshot();
    EXPECT_EQ(lists.active.size(), 2u);
    EXPECT_FALSE(contains(lists.active, factory->channel("a")));
}

// Each running channel gets an equal share of the engine's limit, recomputed as channels come and go;
// lifting the limit frees the running channels, and a limit above the 32-bit range stays a limit.
TEST_F(EngineBaseTest, SharesTheSpeedLimitBetweenRunningChannels)
{
    makeEngine(2, 1000);
    auto* group = makeGroup();
    queue(*group, {"a"});
    start();
    EXPECT_EQ(factory->channel("a").speed, 1000u);

    queue(*group, {"b"});
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->channel("a").speed, 500u);
    EXPECT_EQ(factory->channel("b").speed, 500u);

    engine->setMaxConcurrentTransfers(3);
    queue(*group, {"c"});
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    for (const char* uid : {"a", "b", "c"})
        EXPECT_EQ(factory->channel(uid).speed, 333u) << uid;

    engine->setMaxUploadSpeed(0);
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    for (const char* uid : {"a", "b", "c"})
        EXPECT_EQ(factory->channel(uid).speed, 0u) << uid;

    engine->setMaxUploadSpeed((1ULL << 32) + 6);
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->channel("a").speed, std::numeric_limits<std::uint32_t>::max() / 3);

    // A limit smaller than the number of channels still limits each of them.
    engine->setMaxUploadSpeed(2);
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->channel("c").speed, 1u);
}

TEST_F(EngineBaseTest, ThrottleAboveThe32BitRangeSaturates)
{
    EXPECT_EQ(CTransferEngineBase::speedLimitFromThrottle(0), 0u);
    EXPECT_EQ(CTransferEngineBase::speedLimitFromThrottle(1234), 1234u);
    EXPECT_EQ(CTransferEngineBase::speedLimitFromThrottle(1ULL << 32), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(CTransferEngineBase::speedLimitFromThrottle(~0ULL), std::numeric_limits<std::uint32_t>::max());

    makeEngine(1, 1ULL << 32);
    auto* group = makeGroup();
    queue(*group, {"a"});
    start();
    EXPECT_EQ(factory->channel("a").speed, std::numeric_limits<std::uint32_t>::max());
}

// True once when the first channel runs, false once when the last leaves; a pause of one of two
// changes nothing; after stop-all the next start fires true again.
TEST_F(EngineBaseTest, ActivityEventFiresOnlyOnAChange)
{
    makeEngine(2);
    auto* group = makeGroup();
    queue(*group, {"a", "b"});
    start();
    EXPECT_EQ(activity.events(), (std::vector<bool>{true}));

    factory->channel("b").pause();
    factory->channel("b").report(ITransferChannel::STATE_PAUSED);
    ASSERT_TRUE(engine->sync());
    EXPECT_TRUE(contains(engine->snapshot().paused, factory->channel("b")));
    EXPECT_EQ(activity.events(), (std::vector<bool>{true}));

    factory->channel("a").report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(activity.events(), (std::vector<bool>{true, false}));
    // Parked channels are no active transfers.
    EXPECT_FALSE(engine->hasActiveTransfers());

    queue(*group, {"c"});
    engine->filesAdded();
    ASSERT_TRUE(engine->sync());
    engine->uninit();
    EXPECT_EQ(activity.events(), (std::vector<bool>{true, false, true, false}));
    start();
    EXPECT_EQ(activity.events(), (std::vector<bool>{true, false, true, false, true}));
}

// An error of one channel parks every channel of its file, running or waiting; the freed places go to
// another file. A sibling that ended as asked waits without a thread; the failed one is parked.
TEST_F(EngineBaseTest, ErrorParksAllChannelsOfTheFileAndHandsTheirPlacesOn)
{
    makeEngine(2);
    factory->channelCount["a"] = 3;
    factory->channelCount["b"] = 2;
    auto* group = makeGroup();
    queue(*group, {"a", "b"});
    start();
    auto& a = factory->channels("a");
    ASSERT_EQ(a.at(0).starts, 1);
    ASSERT_EQ(a.at(1).starts, 1);
    ASSERT_EQ(a.at(2).starts, 0);

    a.at(0).report(ITransferChannel::STATE_ERROR);
    ASSERT_TRUE(engine->sync());

    auto lists = engine->snapshot();
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(contains(lists.paused, a.at(i))) << i;
    EXPECT_TRUE(contains(lists.active, factory->channel("b", 0)));
    EXPECT_TRUE(contains(lists.active, factory->channel("b", 1)));
    EXPECT_EQ(a.at(1).stopRequests, 1);
    EXPECT_EQ(a.at(1).starts, 1);
    EXPECT_FALSE(a.at(1).running);
    EXPECT_EQ(a.at(0).starts, 2);
    EXPECT_TRUE(a.at(0).paused);
    EXPECT_EQ(a.at(2).starts, 0);
    EXPECT_TRUE(engine->hasFile(factory->file("a")));

    // The file's resume brings its parked channels back ahead of everything else, in reverse order.
    factory->channel("b", 0).report(ITransferChannel::STATE_COMPLETED);
    group->resumeGroup(false);
    ASSERT_TRUE(engine->sync());
    lists = engine->snapshot();
    EXPECT_TRUE(contains(lists.active, factory->channel("b", 1)));
    EXPECT_TRUE(contains(lists.active, a.at(2)));
    EXPECT_EQ(a.at(2).starts, 1);
    ASSERT_EQ(lists.pending.size(), 2u);
    EXPECT_EQ(lists.pending.front().get(), &a.at(1));
    EXPECT_EQ(lists.pending.back().get(), &a.at(0));
}

// Stop-all stops the running channels, and the next start runs them again before anything that was
// waiting.
TEST_F(EngineBaseTest, StoppedChannelsRunFirstAfterTheNextStart)
{
    makeEngine(2);
    auto* group = makeGroup();
    queue(*group, {"a", "b", "c"});
    start();
    engine->uninit();
    EXPECT_FALSE(engine->isInitialized());
    EXPECT_EQ(factory->channel("a").stopRequests, 1);
    EXPECT_FALSE(engine->hasFile(factory->file("c")));

    start();
    EXPECT_EQ(factory->channel("a").starts, 2);
    EXPECT_EQ(factory->channel("b").starts, 2);
    EXPECT_EQ(factory->channel("c").starts, 0);
}

// A channel that does not end when asked to stop keeps the worker waiting only for a bounded time; its
// late answer harms nothing.
TEST_F(EngineBaseTest, WaitForChannelsToStopIsBounded)
{
    makeEngine(1);
    bm_transfers::transfer_defs::TransferTimeouts quick;
    quick.connectionTimeout = 10;
    quick.sendTimeout = 10;
    quick.receiveTimeout = 10;
    engine->setTimeouts(quick);
    auto* group = makeGroup();
    queue(*group, {"a"});
    start();
    EXPECT_EQ(factory->channel("a").timeouts().sendTimeout, 10u);
    factory->channel("a").holdStop = true;

    engine->uninit();
    EXPECT_FALSE(engine->isInitialized());
    EXPECT_TRUE(logged("1 of 1 channels did not end in time after they were asked to stop"));
    factory->channel("a").answerHeldStop(true);
}

// A channel whose thread cannot start leaves its file with an error instead of waiting for good, and
// its place goes on.
TEST_F(EngineBaseTest, ChannelThatFailsToStartReportsAnErrorToItsFile)
{
    struct Case
    {
        const char* name;
        bool throws;
    };
    for (const Case& c : {Case{"non-zero answer", false}, Case{"exception", true}})
    {
        SCOPED_TRACE(c.name);
        factory = std::make_shared<EngineUploadFileFactory>();
        manager.removeAll();
        manager.setFileFactory(factory);
        makeEngine(1);
        auto* group = makeGroup();
        queue(*group, {"a"});
        // The channel is made as the file is queued; it refuses before the engine starts it.
        auto& broken = factory->channel("a");
        broken.startResult = c.throws ? 0 : 2;
        broken.throwOnStart = c.throws;
        std::atomic<int> errors{0};
        struct Listener
        {
            std::atomic<int>* errors;
            void onState(const void*, const ITransferChannel::StateEventData& data)
            {
                if (data.state == ITransferChannel::STATE_ERROR)
                    ++*errors;
            }
        } listener{&errors};
        broken.stateEvent += Poco::delegate(&listener, &Listener::onState);
        queue(*group, {"b"});
        start();
        ASSERT_TRUE(engine->sync());

        EXPECT_EQ(errors, 1);
        auto lists = engine->snapshot();
        EXPECT_TRUE(contains(lists.paused, broken));
        EXPECT_TRUE(contains(lists.active, factory->channel("b")));
        EXPECT_EQ(factory->channel("b").starts, 1);
        broken.stateEvent -= Poco::delegate(&listener, &Listener::onState);
        engine->uninit();
        engine.reset();
    }
}

// The engine listens to a channel once, however often it starts it, and stops listening when the
// channel leaves it or the engine goes.
TEST_F(EngineBaseTest, ListensToEachChannelOnceAndStopsWhenItLeaves)
{
    makeEngine(2);
    auto* group = makeGroup();
    queue(*group, {"a", "b"});
    start();
    auto& a = factory->channel("a");
    // Started, failed, parked (started again), resumed and completed.
    a.report(ITransferChannel::STATE_ERROR);
    ASSERT_TRUE(engine->sync());
    ASSERT_EQ(a.starts, 2);
    EXPECT_TRUE(a.stateEvent.hasDelegates());
    group->resumeGroup(false);
    ASSERT_TRUE(engine->sync());
    a.report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    ASSERT_FALSE(contains(engine->snapshot().active, a));
    EXPECT_FALSE(a.stateEvent.hasDelegates());

    // A channel still held when the engine goes: its later reports reach nothing.
    ChannelPtr b = factory->channels("b").all.at(0);
    ASSERT_TRUE(static_cast<FakeChannel&>(*b).running);
    ASSERT_TRUE(b->stateEvent.hasDelegates());
    engine->uninit();
    manager.setTransferEngineCallback(nullptr);
    engine.reset();
    EXPECT_FALSE(b->stateEvent.hasDelegates());
    static_cast<FakeChannel&>(*b).report(ITransferChannel::STATE_COMPLETED);
}

// A resume reaches the group on the worker without the engine's lock, so a group may ask hasFile with
// its own lock held; a group the manager no longer lists is not resumed.
class LockingGroup : public bm_transfers::ITransferGroup
{
public:
    explicit LockingGroup(bm_transfers::ITransferEngineCallback& engine) : m_engine(engine) {}
    void pauseGroup() override {}
    void resumeGroup(bool automatic) override { m_engine.requestGroupResume(this, automatic); }
    void cancelGroup() override {}
    bool isPaused() override { return false; }
    void loadInfoFromDb() override {}
    void startup() override {}
    void markCompleted() override {}
    void setCallback(void*) override {}
    void getBucketId(std::string& out) override { out = m_bucket; }
    const std::string& getBucketId() override { return m_bucket; }
    void getBucketToken(std::string& out) override { out.clear(); }
    int getId() override { return 77; }
    void resumeGroupAsync(bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        asked = true;
        answer = m_engine.hasFile(file);
    }
    void setRetryCounter(unsigned int, bool) override {}

    bm_transfers::ITransferFile* file = nullptr;
    std::atomic<bool> asked{false};
    std::atomic<bool> answer{false};

private:
    bm_transfers::ITransferEngineCallback& m_engine;
    std::mutex m_mutex;
    std::string m_bucket = "locking";
};

class ListingManager : public bm_transfers::CGroupManager
{
public:
    void add(bm_transfers::ITransferGroup* group) { m_groups.emplace_back(group); }
};

class EngineGroupResume : public bremmel_engine_test::EngineLogFixture
{
};

TEST_F(EngineGroupResume, GroupMayAskHasFileUnderItsOwnLock)
{
    Watchdog watchdog(std::chrono::seconds(60));
    ListingManager manager;
    TestUploadEngine engine(manager, 2, 3, 0);
    auto* listed = new LockingGroup(engine);
    manager.add(listed);
    LockingGroup unlisted(engine);
    engine.init();

    unlisted.resumeGroup(true);
    listed->resumeGroup(false);
    ASSERT_TRUE(engine.sync());
    EXPECT_TRUE(listed->asked);
    EXPECT_FALSE(listed->answer);
    EXPECT_FALSE(unlisted.asked);
    engine.uninit();
    manager.removeAll();
}

// Two starts run one worker; a stopped engine keeps its requests and handles them after the next
// start.
TEST_F(EngineBaseTest, InitTwiceRunsOneWorkerAndRequestsWaitForTheNextStart)
{
    makeEngine(2);
    engine->init();
    engine->init();
    EXPECT_TRUE(logged("Initializing upload engine. Worker thread running: 1"));
    engine->uninit();
    EXPECT_EQ(count(logText(), "Starting worker thread in upload engine"), 1u);
    EXPECT_EQ(count(logText(), "Exiting worker thread in upload engine"), 1u);

    auto* group = makeGroup();
    queue(*group, {"a"});
    engine->filesAdded();
    EXPECT_EQ(factory->channel("a").starts, 0);
    engine->init();
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->channel("a").starts, 1);
    EXPECT_TRUE(engine->isInitialized());
}

// Time-outs: the defaults for the first channel, the new values for channels started later; requests
// with a payload of another type, and completions of channels the engine does not run, change nothing.
TEST_F(EngineBaseTest, TimeoutsAndIgnoredRequests)
{
    makeEngine(1);
    auto* group = makeGroup();
    queue(*group, {"a", "b"});
    start();
    auto first = factory->channel("a").timeouts();
    EXPECT_EQ(first.connectionTimeout, 30000u);
    EXPECT_EQ(first.sendTimeout, 60000u);
    EXPECT_EQ(first.receiveTimeout, 60000u);

    bm_transfers::transfer_defs::TransferTimeouts changed;
    changed.connectionTimeout = 1000;
    changed.sendTimeout = 2000;
    changed.receiveTimeout = 3000;
    engine->setTimeouts(changed);
    EXPECT_EQ(factory->channel("a").timeouts().receiveTimeout, 3000u);

    // b waits in its group: its completion report is not the engine's to act on.
    factory->channel("b").report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->record("b").uninitializes, 0);
    EXPECT_EQ(factory->channel("b").starts, 0);

    factory->channel("a").report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(factory->channel("b").timeouts().sendTimeout, 2000u);
}

} // namespace
