// The upload engine's own handlers: files handed back to their groups once, marked groups let go,
// parked additions, and the requests it refuses with a log line.

#include "tests/transfers/Engine/EngineFakes.h"

#include <gtest/gtest.h>

using namespace bremmel_engine_fakes;
using bm_transfers::ITransferChannel;

namespace
{

class UploadEngineTest : public UploadEngineFixture
{
};

// Cancelling a file whose channels run, wait and are parked cancels each, removes all of them and hands
// the file back to its group once.
TEST_F(UploadEngineTest, CancelOfARunningWaitingAndParkedFileHandsItBackOnce)
{
    makeEngine(2);
    factory->channelCount["a"] = 4;
    auto* group = makeGroup();
    queue(*group, {"a"});
    start();
    auto& a = factory->channels("a");
    // The parked channel's place goes to the third; the fourth waits.
    a.at(1).pause();
    a.at(1).report(ITransferChannel::STATE_PAUSED);
    ASSERT_TRUE(engine->sync());
    auto lists = engine->snapshot();
    ASSERT_TRUE(contains(lists.active, a.at(0)));
    ASSERT_TRUE(contains(lists.paused, a.at(1)));
    ASSERT_TRUE(contains(lists.active, a.at(2)));
    ASSERT_TRUE(contains(lists.pending, a.at(3)));
    lists = {};

    std::vector<bm_transfers::CUploadManager::FileDesc> gone{bremmel_groups_test::uploadDesc("a", 100)};
    group->dequeueFile(gone);
    ASSERT_TRUE(engine->sync());

    lists = engine->snapshot();
    EXPECT_TRUE(lists.active.empty());
    EXPECT_TRUE(lists.pending.empty());
    EXPECT_TRUE(lists.paused.empty());
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(a.at(i).cancels, 1) << i;
        EXPECT_FALSE(a.at(i).stateEvent.hasDelegates()) << i;
    }
    EXPECT_EQ(engine->handedBack(factory->file("a")), 1);
    EXPECT_EQ(factory->record("a").uninitializes, 1);
    EXPECT_EQ(activity.events(), (std::vector<bool>{true, false}));
}

// A file is done with the engine only when its last channel completed; a repeated report changes
// nothing. A marked group that is then empty leaves the group manager and the engine.
TEST_F(UploadEngineTest, OnlyTheLastCompletionFinishesTheFileAndAMarkedGroupGoes)
{
    makeEngine(2);
    factory->channelCount["a"] = 2;
    auto* group = makeGroup();
    queue(*group, {"a"});
    start();
    group->markQueue(true);
    ASSERT_TRUE(engine->sync());
    ASSERT_TRUE(group->isQueueMarked());

    factory->channel("a", 0).report(ITransferChannel::STATE_COMPLETED);
    factory->channel("a", 0).report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(engine->handedBack(factory->file("a")), 0);
    EXPECT_EQ(manager.size(), 1u);

    // The file reports its completion to the group as its last channel ends, before the engine hears.
    std::string id = "a";
    auto done = bremmel_groups_test::fileState(bm_transfers::CTransferManagerBase::FILE_STATUS_COMPLETED, 100, 100);
    group->onUploadProgress(id, 100, done, false);
    factory->channel("a", 1).report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(engine->handedBack(factory->file("a")), 1);
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_TRUE(engine->snapshot().groups.empty());
}

// A group that is not marked stays when its last file is done.
TEST_F(UploadEngineTest, UnmarkedGroupStaysWhenEmpty)
{
    makeEngine(2);
    auto* group = makeGroup();
    queue(*group, {"a"});
    start();
    std::string id = "a";
    auto done = bremmel_groups_test::fileState(bm_transfers::CTransferManagerBase::FILE_STATUS_COMPLETED, 100, 100);
    group->onUploadProgress(id, 100, done, false);
    factory->channel("a").report(ITransferChannel::STATE_COMPLETED);
    ASSERT_TRUE(engine->sync());
    EXPECT_EQ(engine->handedBack(factory->file("a")), 1);
    EXPECT_EQ(manager.size(), 1u);
    EXPECT_EQ(engine->snapshot().groups.size(), 1u);
}

// Parked additions are taken once however often they come; the file's resume runs them; an add of a
// channel the engine already holds changes nothing.
TEST_F(UploadEngineTest, RepeatedAdditionsAreTakenOnce)
{
    makeEngine(2);
    auto record = std::make_shared<bremmel_groups_test::UploadFileRecord>();
    auto* raw = new EngineUploadFile(bremmel_groups_test::uploadDesc("loose", 10), record, nullptr);
    for (int i = 0; i < 2; ++i)
        raw->channels->all.emplace_back(new FakeChannel(raw, "loose#" + std::to_string(i)));
    auto channels = raw->channels;
    Poco::SharedPtr<bm_transfers::IUploadFile> file(raw);
    engine->init();

    engine->requestFileAddPaused(file);
    engine->requestFileAddPaused(file);
    ASSERT_TRUE(engine->sync());
    auto lists = engine->snapshot();
    EXPECT_EQ(lists.paused.size(), 2u);
    EXPECT_EQ(channels->at(0).starts, 0);

    std::list<Poco::SharedPtr<bm_transfers::IUploadFile>> files{file};
    engine->requestUploadResume(files);
    files.clear();
    engine->requestChannelAdd(channels->all.at(0), ITransferChannel::STATE_RUNNING);
    ASSERT_TRUE(engine->sync());
    lists = engine->snapshot();
    EXPECT_EQ(lists.active.size(), 2u);
    EXPECT_TRUE(lists.pending.empty());
    EXPECT_TRUE(lists.paused.empty());
    EXPECT_EQ(channels->at(0).starts, 1);

    // No group to hand the file back to: the channels just leave.
    std::list<Poco::SharedPtr<bm_transfers::IUploadFile>> cancel{file};
    engine->requestUploadCancel(cancel);
    cancel.clear();
    ASSERT_TRUE(engine->sync());
    EXPECT_TRUE(engine->snapshot().active.empty());
    EXPECT_FALSE(engine->hasFile(file.get()));
}

// The mark of a group the manager no longer lists and the dequeue for an unknown group id are
// refused with a log line.
TEST_F(UploadEngineTest, RequestsForGroupsThatAreGoneAreLogged)
{
    makeEngine(2);
    auto* group = makeGroup();
    auto keep = manager.getGroupById(group->getId());
    manager.removeGroup(group->getId());
    engine->init();

    engine->requestGroupMark(group);
    bm_transfers::CUploadManager::FileDesc desc = bremmel_groups_test::uploadDesc("x", 1);
    engine->requestFileDequeue(999, desc);
    ASSERT_TRUE(engine->sync());

    EXPECT_FALSE(group->isQueueMarked());
    EXPECT_TRUE(logged("Group that should be marked on upload engine thread is no longer valid"));
    EXPECT_TRUE(logged("handleFileDequeue: group with id 999 doesn't exist"));
}

} // namespace
