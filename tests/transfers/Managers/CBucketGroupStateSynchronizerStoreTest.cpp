// The bucket-state check over real upload groups and a real store: what the check does must show in the
// stored rows and in the states the subscriber hears.

#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Groups/CGroupManager.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Managers/CBucketGroupStateSynchronizer.h"
#include "tests/transfers/Groups/GroupTestSupport.h"
#include "tools/fake-service/FakeService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace bm_transfers;
using bremmel_groups_test::FakeUploadEngine;
using bremmel_groups_test::FakeUploadFileFactory;
using bremmel_groups_test::uploadDesc;
using bremmel_groups_test::UploadSubscriber;

namespace
{

// Joins a fake REST service, an executor and a real group manager. Tests add a bucket to the
// service and a group to the manager, run the synchronizer over both, and then read the rows with
// plain SQL, so that the result does not depend on what the group objects say about themselves.
class BucketStateOfStoredGroupsTest : public bremmel_groups_test::GroupFixture
{
protected:
    void SetUp() override
    {
        GroupFixture::SetUp();
        m_service.start();
        auto* config = CBmTransfersGlobalConfig::getInstance();
        // The endpoint is process-wide, so the old one is kept for TearDown(). The service is
        // already running when its URL is read.
        m_oldUrl = config->getRestEndPointUrl();
        config->setRestEndPointUrl(m_service.baseUrl());
        m_executor = std::make_shared<CTrasfersAsyncTasksExecutor>(2);
        m_manager.setTaskExecutor(m_executor);
        m_manager.setTransferEngineCallback(&m_engine);
        m_manager.setFileFactory(m_factory);
    }
    void TearDown() override
    {
        // Groups go first, while the executor, engine and service they may use are still there.
        // The manager then lets go of the executor before the fixture drops its own reference.
        m_manager.removeAll();
        std::shared_ptr<CTrasfersAsyncTasksExecutor> none;
        m_manager.setTaskExecutor(none);
        m_executor.reset();
        CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl(m_oldUrl);
        m_service.stop();
        GroupFixture::TearDown();
    }

    // A group for the bucket holding two queued files; token is what the group sends.
    CUploadGroup& addGroup(const std::string& bucketId, const std::string& token)
    {
        CUploadGroup::TransferGroupInitParams params;
        params.bucketInfo.bucketId = bucketId;
        // The service expects "token-" followed by the bucket id; a different token here makes it
        // answer 401.
        params.bucketInfo.token = token;
        params.subscriber = static_cast<CUploadManager::ICallback*>(&m_subscriber);
        params.clock = &clock;
        params.restarter = restarter.get();
        const int id = m_manager.createGroup(params);
        auto& group = dynamic_cast<CUploadGroup&>(*m_manager.getGroupById(id));
        // The file ids start with the bucket id and a hyphen, which is what storedFilesOf()
        // searches for: bucket "old" gets "old-a" and "old-b".
        std::vector<CUploadManager::FileDesc> files{uploadDesc(bucketId + "-a", 100), uploadDesc(bucketId + "-b", 200)};
        group.queueFiles(files);
        return group;
    }
    void addBucket(const std::string& id, const std::string& status)
    {
        fake_service::Bucket bucket;
        bucket.id = id;
        bucket.token = "token-" + id;
        bucket.status = status;
        // One millisecond after the epoch, so each bucket is far beyond the age at which an upload
        // group is paused.
        bucket.created = 1;
        m_service.state().addBucket(bucket);
    }
    std::vector<std::string> storedFilesOf(const std::string& bucketId)
    {
        // The sorting gives the rows a fixed order to compare with a list. The id goes into the
        // pattern as it is, so it must not contain a quote or a LIKE wildcard.
        return rawColumn("SELECT FileUid FROM FilesDictionary WHERE FileUid LIKE '" + bucketId +
                         "-%' ORDER BY FileUid");
    }
    bool groupStored(CUploadGroup& group)
    {
        return !rawColumn("SELECT GroupId FROM GroupsDictionary WHERE GroupId=" + std::to_string(group.getId()))
                    .empty();
    }

    fake_service::FakeService m_service;
    std::string m_oldUrl;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor;
    FakeUploadEngine m_engine;
    std::shared_ptr<FakeUploadFileFactory> m_factory = std::make_shared<FakeUploadFileFactory>();
    UploadSubscriber m_subscriber;
    // Declared last and therefore destroyed first, while the engine, factory and subscriber handed
    // to it still exist.
    CGroupManager m_manager;
};

} // namespace

// Three kinds of failure are tried: a refused token (401), throttling (429) and a server error
// (503). None of them says anything about the bucket, so none may cost the user a stored upload.
TEST_F(BucketStateOfStoredGroupsTest, AFailedCheckKeepsEveryStoredRowAndReportsNoCompletion)
{
    addBucket("refused", "EDITING");
    CUploadGroup& refused = addGroup("refused", "not-its-token"); // 401
    addBucket("throttled", "EDITING");
    CUploadGroup& throttled = addGroup("throttled", "token-throttled");
    fake_service::Fault tooMany;
    tooMany.status = 429;
    // The fault is tied to this one path, so the requests for the other two buckets are
    // unaffected.
    m_service.setFault("GET", "/api/v2/bucket/throttled", tooMany);
    addBucket("failing", "EDITING");
    CUploadGroup& failing = addGroup("failing", "token-failing");
    fake_service::Fault broken;
    broken.status = 503;
    m_service.setFault("GET", "/api/v2/bucket/failing", broken);
    // Events from creating the groups and queueing files are dropped, so that only those of the
    // check are looked at.
    m_subscriber.clear();

    // Every bucket here is decades old: a failed check must not fall back on the age either.
    CBucketGroupStateSynchronizer synchronizer(m_manager, m_executor, false);
    // The call returns after the pass has ended, so the assertions below need no waiting of their
    // own.
    synchronizer.initSync();

    for (CUploadGroup* group : {&refused, &throttled, &failing})
    {
        const std::string id = group->getBucketId();
        EXPECT_TRUE(groupStored(*group)) << id;
        // Both files must still have their rows, for example "refused-a" and "refused-b".
        EXPECT_EQ((std::vector<std::string>{id + "-a", id + "-b"}), storedFilesOf(id)) << id;
        EXPECT_FALSE(group->isCanceled()) << id;
        EXPECT_FALSE(group->isPaused()) << id;
        CUploadManager::GroupState state;
        group->getGroupState(state);
        EXPECT_NE(CTransferManagerBase::GROUP_STATUS_COMPLETED, state.status) << id;
    }
    const std::vector<std::string> events = m_subscriber.groups();
    // The state read above is only the final one; the event list would also show a completion
    // reported in between.
    EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), "COMPLETED"));
}

// Both buckets answer normally and both are decades old. The status comes before the age: EXPIRED
// cancels and removes the rows, while EDITING leaves only the age, which pauses and keeps
// everything for a later resume.
TEST_F(BucketStateOfStoredGroupsTest, AnExpiredBucketCancelsItsGroupAndAnOldOneOnlyPausesIt)
{
    addBucket("expired", "EXPIRED");
    CUploadGroup& expired = addGroup("expired", "token-expired");
    addBucket("old", "EDITING");
    CUploadGroup& old = addGroup("old", "token-old");

    CBucketGroupStateSynchronizer synchronizer(m_manager, m_executor, false);
    synchronizer.initSync();

    EXPECT_TRUE(expired.isCanceled());
    // Cancelling has to clear both tables, the files as well as the group itself.
    EXPECT_TRUE(storedFilesOf("expired").empty());
    EXPECT_FALSE(groupStored(expired));

    EXPECT_TRUE(old.isPaused());
    EXPECT_FALSE(old.isCanceled());
    EXPECT_TRUE(groupStored(old));
    EXPECT_EQ((std::vector<std::string>{"old-a", "old-b"}), storedFilesOf("old"));
}
