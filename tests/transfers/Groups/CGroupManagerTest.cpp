/*
 * Tests the managers that own upload and download groups: how they number new groups, rebuild
 * stored ones, look them up and pass on shared services. A new group takes the next id and is
 * written to the store; a restore reads the stored rows and moves the counter past their ids. The
 * engine callback and file factory are set on a manager before it makes groups that need them,
 * because the groups receive them from there. A restore is always wrapped in the analyzer's load
 * and unload calls.
 */
#include "bm-transfers/Groups/CGroupManager.h"
#include "bm-transfers/Groups/CDownloadGroupManager.h"

#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "tests/support/TempDir.h"
#include "tests/transfers/Groups/GroupTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace bremmel_groups_test;
using bm_transfers::CDownloadGroupManager;
using bm_transfers::CGroupManager;
using bm_transfers::CUploadGroup;
using FS = bm_transfers::CTransferManagerBase;

namespace
{

// An upload manager whose restore refuses the rows of the ids it is given, as a failing build would.
class RefusingGroupManager : public CGroupManager
{
public:
    // Ids to turn down; while it is empty the class behaves like the manager it derives from.
    std::set<int> refuse;

protected:
    // Returning null tells the restore that this group could not be built. Declaring this overload
    // hides the base class's others of the same name, so the using-declaration below brings them
    // back. The subscriber is an untyped pointer, which is why the tests cast to the callback
    // interface before passing one in: a cast back must name the same type.
    bm_transfers::ITransferGroup* onGroupCreate(bm_transfers::CGroupsDbInfoBase::GroupInfo& row, void* subscriber,
                                                std::uint64_t minMultipartSize, bool verify) override
    {
        if (refuse.count(row.groupId))
            return nullptr;
        return CGroupManager::onGroupCreate(row, subscriber, minMultipartSize, verify);
    }
    using CGroupManager::onGroupCreate;
};

class GroupManagerTest : public GroupFixture
{
protected:
    void SetUp() override
    {
        GroupFixture::SetUp();
        manager.setTransferEngineCallback(&engine);
        manager.setFileFactory(factory);
    }
    void TearDown() override
    {
        // The groups go before the test's restarter and store.
        manager.removeAll();
        GroupFixture::TearDown();
    }

    // The parameters leave out the engine and the file factory, so a group made here works only
    // with what the manager adds. The result is the new id, or -1 when creation fails.
    int create(CGroupManager& m, const std::string& bucket)
    {
        CUploadGroup::TransferGroupInitParams params;
        params.bucketInfo.bucketId = bucket;
        params.clock = &clock;
        params.restarter = restarter.get();
        return m.createGroup(params);
    }

    // Writes the row without going through a manager, so no manager's counter knows of the id
    // until a restore reads it.
    void storeGroup(int id, bool paused = false, bool marked = false, unsigned retries = 0)
    {
        bm_transfers::CGroupsDbInfo::GroupInfo row;
        row.bucketInfo.bucketId = "stored-" + std::to_string(id);
        row.bucketInfo.token = "secret-token";
        row.groupId = id;
        row.paused = paused;
        row.marked = marked;
        row.retryCount = retries;
        bm_transfers::CDatabase::getInstance()->getGroupsInfo()->insert(row);
    }

    // The load has to follow the last insert of the test, and the groups are built before the
    // unload. No subscriber is passed; 1000 is the smallest multipart size that restored files are
    // given.
    void restore(CGroupManager& m)
    {
        auto* analyzer = bm_transfers::CSingleton<bm_transfers::CDatabaseDumpAnalyzer>::getInstance();
        analyzer->loadUploadData();
        m.createGroupsFromDbInfo(nullptr, 1000, false);
        analyzer->unloadUploadData();
    }

    FakeUploadEngine engine;
    std::shared_ptr<FakeUploadFileFactory> factory = std::make_shared<FakeUploadFileFactory>();
    // Declared after the engine and the factory, so it is destroyed before them.
    RefusingGroupManager manager;
};

TEST_F(GroupManagerTest, NewGroupIdsCountUpAndAFailedCreationUsesNone)
{
    EXPECT_EQ(create(manager, "b0"), 0);
    EXPECT_EQ(create(manager, "b1"), 1);
    EXPECT_EQ(create(manager, "b2"), 2);
    bm_transfers::DownloadGroupInitParams wrongKind;
    // Download parameters don't fit an upload manager. The failure is logged and answered with -1,
    // and the next group gets 3, not 4, so a failed attempt leaves no gap.
    EXPECT_EQ(manager.createGroup(wrongKind), -1);
    EXPECT_TRUE(logged("Error configuring group: Exception: "));
    EXPECT_EQ(create(manager, "b3"), 3);
    EXPECT_EQ(manager.size(), 4u);
    EXPECT_EQ(rawColumn("SELECT GroupId FROM GroupsDictionary ORDER BY GroupId"),
              (std::vector<std::string>{"0", "1", "2", "3"}));
}

// After a restore, new ids continue above the largest stored id, whether or not its group came back:
// its rows stay in the store under that id.
TEST_F(GroupManagerTest, NewIdsContinueAboveEveryStoredId)
{
    struct Case
    {
        std::vector<int> stored;
        std::set<int> refused;
        int nextId;
        std::size_t restored;
    };
    // In the third row group 7 is refused and only 3 comes back, yet the next id is 8. Counting
    // from the restored groups would give 4 and, some groups later, collide with the row still
    // stored under 7.
    const Case cases[] = {
        {{}, {}, 0, 0},
        {{3, 7}, {}, 8, 2},
        {{3, 7}, {7}, 8, 1},
        {{3, 7}, {3, 7}, 8, 0},
    };
    for (const Case& c : cases)
    {
        // Clears the rows of the previous case, including the one its "new" group added, which
        // would otherwise raise the expected id.
        rawExec("DELETE FROM GroupsDictionary");
        for (int id : c.stored)
            storeGroup(id);
        // A new manager for each case starts with its own counter, so the id found below comes
        // from the restore alone.
        RefusingGroupManager fresh;
        fresh.refuse = c.refused;
        restore(fresh);
        EXPECT_EQ(fresh.size(), c.restored);
        EXPECT_EQ(create(fresh, "new"), c.nextId) << "stored " << c.stored.size() << " refused " << c.refused.size();
    }
}

// A stored group comes back with its flags and its files, each file made the way its stored parts ask.
TEST_F(GroupManagerTest, RestoreRebuildsGroupsAndFilesFromTheStore)
{
    storeGroup(3, true, true, 4);
    auto* db = bm_transfers::CDatabase::getInstance();
    auto files = db->getFilesInfo();
    struct StoredFile
    {
        const char* uid;
        std::uint64_t size;
    };
    // The sizes cover a known large file, the largest 64-bit value, the largest 32-bit value and a
    // small file. The 32-bit one has to come back as UNKNOWN_FILE_SIZE, not as a file of about 4
    // GB.
    for (const StoredFile& f : {StoredFile{"parts", 20000000}, StoredFile{"unknown", ~0ULL},
                                StoredFile{"legacy", 4294967295ULL}, StoredFile{"plain", 100}})
    {
        auto desc = uploadDesc(f.uid, f.size, 7);
        files->insert(desc, 3);
    }
    std::string parts = "parts";
    std::string uploadId = "mp-upload-1";
    files->setUploadId(parts, uploadId);
    files->setCompleted("plain", true);
    // Two parts of 5242880 bytes that follow each other, from 0 and from 5242880. Together they
    // cover 10485760 of the 20000000 bytes, so the restored file is told of two stored parts.
    for (std::uint64_t offset : {0ULL, 5242880ULL})
    {
        bm_transfers::CChannelsDbInfo::ChannelInfo channel;
        channel.fileUid = "parts";
        channel.url = "https://upload.invalid/part";
        channel.localOffset = offset;
        channel.bytesToUpload = 5242880;
        channel.state = 1;
        db->getChannelsInfo()->insert(channel);
    }
    factory->setUp = [](FakeUploadFile& f) {
        f.restoredState = fileState(f.desc.uid == "plain" ? FS::FILE_STATUS_COMPLETED : FS::FILE_STATUS_TRANSFERRING, 0,
                                    f.desc.uid == "plain" ? 100 : 0);
    };

    restore(manager);
    ASSERT_EQ(manager.size(), 1u);
    auto group = manager.getGroupById(3).cast<CUploadGroup>();
    ASSERT_FALSE(group.isNull());
    EXPECT_TRUE(group->isPaused());
    // The stored flags become engine requests during the restore, with the mark ahead of the
    // pause.
    EXPECT_EQ(engine.kinds(), (std::vector<std::string>{"mark", "pause"}));

    EXPECT_EQ(factory->last("parts")->how, "restored-parts");
    // The meaning of this number depends on how the file was made: for "restored-parts" it is the
    // count of stored parts, for "restored-new" it is the smallest multipart size, 1000 here.
    EXPECT_EQ(factory->last("parts")->sizeOrParts, 2u);
    EXPECT_EQ(factory->last("parts")->uploadId, "mp-upload-1");
    EXPECT_EQ(factory->last("unknown")->how, "restored-parts");
    // A file of unknown size is restored by parts even when no part was stored, so the count may
    // be 0.
    EXPECT_EQ(factory->last("unknown")->sizeOrParts, 0u);
    EXPECT_EQ(factory->last("legacy")->how, "restored-parts");
    EXPECT_EQ(factory->last("legacy")->desc.fileSize, bm_transfers::transfer_defs::UNKNOWN_FILE_SIZE);
    EXPECT_EQ(factory->last("plain")->how, "restored-new");
    EXPECT_EQ(factory->last("plain")->sizeOrParts, 1000u);
    EXPECT_TRUE(factory->last("plain")->restoredCompleted);

    CUploadManager::GroupState s;
    group->getGroupState(s);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_PAUSED);
    EXPECT_EQ(s.retryCount, 4u);
    // Only "plain" was stored as completed, and its 100 bytes are the group's whole progress; the
    // other files report 0.
    EXPECT_EQ(s.completedFilesCount, 1u);
    EXPECT_EQ(s.bytesTransferred, 100u);
    EXPECT_EQ(rawColumn("SELECT RetryCount FROM GroupsDictionary WHERE GroupId=3"), std::vector<std::string>{"4"});

    // The engine carries out the mark the stored row asked for.
    group->markQueue(false);
    // The false passed above does not mean unmarking: the queue is marked after the call.
    EXPECT_TRUE(group->isQueueMarked());
}

TEST_F(GroupManagerTest, LookUpsFindGroupsByExactBucketIdAndIdentity)
{
    create(manager, "Bucket");
    create(manager, "bucket");
    create(manager, "bucket");
    // Two groups share this bucket id and the earlier one answers. The comparison is
    // case-sensitive and takes the whole id, so "buck" finds nothing and gives -1.
    EXPECT_EQ(manager.findGroupByBucketId("bucket"), 1);
    EXPECT_EQ(manager.findGroupByBucketId("Bucket"), 0);
    EXPECT_EQ(manager.findGroupByBucketId("buck"), -1);
    EXPECT_TRUE(manager.getGroupById(9).isNull());

    // Groups are matched by identity and not by bucket, so group 1 is still found missing while
    // group 2 of the same bucket is in the list.
    std::list<CGroupManager::GroupPtr> seen;
    EXPECT_EQ(manager.findGroupNotInList(seen)->getId(), 0);
    seen.push_back(manager.getGroupById(0));
    seen.push_back(manager.getGroupById(2));
    EXPECT_EQ(manager.findGroupNotInList(seen)->getId(), 1);
    seen.push_back(manager.getGroupById(1));
    EXPECT_TRUE(manager.findGroupNotInList(seen).isNull());

    bm_transfers::ITransferGroup* middle = manager.getGroupById(1).get();
    EXPECT_TRUE(manager.isGroupInList(middle));
    // The list above still holds group 1, so middle stays valid after the removal and its address
    // can't pass to another object.
    manager.removeGroup(1);
    EXPECT_FALSE(manager.isGroupInList(middle));
    EXPECT_EQ(manager.findGroupByBucketId("bucket"), 2);

    std::vector<int> visited;
    manager.forEach([&visited](CGroupManager::GroupPtr& g) { visited.push_back(g->getId()); });
    EXPECT_EQ(visited, (std::vector<int>{0, 2}));
    // An empty function throws as soon as it is called for a group. With no groups it is not
    // called, which is why the same argument passes after removeAll.
    EXPECT_THROW(manager.forEach(std::function<void(CGroupManager::GroupPtr&)>()), std::bad_function_call);
    manager.removeAll();
    EXPECT_NO_THROW(manager.forEach(std::function<void(CGroupManager::GroupPtr&)>()));
    EXPECT_EQ(manager.size(), 0u);
}

TEST_F(GroupManagerTest, SubscriberReachesEveryGroupAndNewGroupsGetTheManagersServices)
{
    create(manager, "a");
    create(manager, "b");
    UploadSubscriber subscriber;
    // The groups exist already and were made without a subscriber, so the manager has to hand it
    // to each of them; one PAUSED message per group shows that it did.
    manager.passCallbackToGroups(static_cast<CUploadManager::ICallback*>(&subscriber));
    manager.forEach([](CGroupManager::GroupPtr& g) { g->pauseGroup(); });
    EXPECT_EQ(subscriber.groups(), (std::vector<std::string>{"PAUSED", "PAUSED"}));

    // The manager's engine and file factory reach the group it creates.
    auto group = manager.getGroupById(0).cast<CUploadGroup>();
    std::vector<CUploadManager::FileDesc> files{uploadDesc("f", 10)};
    group->queueFiles(files);
    EXPECT_EQ(factory->count("f"), 1);
    group->resumeGroup(false);
    EXPECT_EQ(engine.kinds().back(), "resume");
}

TEST_F(GroupManagerTest, DownloadManagerCreatesAndRestoresDownloadGroups)
{
    bremmel_test::TempDir root;
    CDownloadGroupManager downloads;
    FakeDownloadEngine downloadEngine;
    downloads.setTransferEngineCallback(&downloadEngine);
    downloads.setPathChooser(std::make_shared<FakePathChooser>());
    downloads.setFileFactory(std::make_shared<FakeDownloadFileFactory>());

    bm_transfers::DownloadGroupInitParams params;
    params.bucketInfo.bucketId = "shared";
    params.downloadPath = root.path();
    params.summary = "Photos";
    params.clock = &clock;
    params.restarter = restarter.get();
    EXPECT_EQ(downloads.createGroup(params), 0);
    CUploadGroup::TransferGroupInitParams wrongKind;
    EXPECT_EQ(downloads.createGroup(wrongKind), -1);
    // The same parameters serve for a second group, and its id is 1 because the rejected upload
    // parameters used none.
    EXPECT_EQ(downloads.createGroup(params), 1);

    // A second manager works on the rows the first one stored, as after a restart, and takes
    // nothing from the first manager's memory.
    CDownloadGroupManager restored;
    restored.setFileFactory(std::make_shared<FakeDownloadFileFactory>());
    restored.setPathChooser(std::make_shared<FakePathChooser>());
    auto* analyzer = bm_transfers::CSingleton<bm_transfers::CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadDownloadData();
    restored.createGroupsFromDbInfo(nullptr, 1000, false);
    analyzer->unloadDownloadData();
    ASSERT_EQ(restored.size(), 2u);
    auto group = restored.getGroupById(1).cast<bm_transfers::CDownloadGroup>();
    ASSERT_FALSE(group.isNull());
    // The folder comes from the stored row. The fake chooser has no folder marked as taken, so the
    // summary is used without a number.
    EXPECT_EQ(group->getDownloadFolder(), root.path() + "/Photos");
    // Ids 0 and 1 were restored, so counting goes on at 2.
    EXPECT_EQ(restored.createGroup(params), 2);
}

} // namespace
