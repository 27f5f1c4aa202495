/*
 * Runs the bucket-state check against a fake service with groups that only record the calls made
 * on them. A test sets up buckets, groups and faults, lets initSync() do a pass, and compares the
 * recorded calls and the log. A usable answer may pause or cancel a group, whereas a failed
 * request must leave it untouched and log a warning. The later tests cover repeated passes,
 * destruction during a wait and answers that come after the limit.
 */
#include "bm-transfers/Managers/CBucketGroupStateSynchronizer.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Managers/ManagersTestSupport.h"
#include "tests/transfers/Rest/RestTestFixture.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace bm_transfers;
using bremmel_managers_test::RecordingGroup;
using bremmel_managers_test::RecordingGroupManager;
using fake_service::Fault;
using Calls = std::vector<std::string>;

namespace
{

const Calls kNone;
const Calls kPaused{"pause"};
// The lists are compared with their order, so markCompleted has to come before cancel and neither
// may be repeated.
const Calls kCancelled{"markCompleted", "cancel"};

std::uint64_t nowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

class CBucketGroupStateSynchronizerTest : public bremmel_test::RestTestFixture
{
protected:
    void SetUp() override
    {
        RestTestFixture::SetUp();
        m_executor = std::make_shared<CTrasfersAsyncTasksExecutor>(2);
    }
    void TearDown() override
    {
        // The executor is dropped before the base fixture takes down what its tasks talk to.
        m_executor.reset();
        RestTestFixture::TearDown();
    }

    // A bucket on the service; answers its token.
    std::string addServiceBucket(const std::string& id, const std::string& status = "EDITING",
                                 bool uploadAllowed = true, std::uint64_t created = nowMs() - 3600000)
    {
        // The default creation time is one hour ago (3600000 ms), well under the week that pauses
        // an upload group, so age matters only in tests that set it.
        fake_service::Bucket bucket;
        bucket.id = id;
        bucket.token = "token-" + id;
        bucket.status = status;
        bucket.uploadAllowed = uploadAllowed;
        bucket.created = created;
        service().state().addBucket(bucket);
        return bucket.token;
    }
    // A bucket on the service and the group that uploads into it.
    RecordingGroup& addBucket(const std::string& id, const std::string& status = "EDITING", bool uploadAllowed = true,
                              std::uint64_t created = nowMs() - 3600000)
    {
        // The group gets exactly the token the service holds. Tests that need a 401 or a 404 add
        // the bucket and the group separately.
        return m_groups.add(id, addServiceBucket(id, status, uploadAllowed, created));
    }
    void fault(const std::string& bucketId, const Fault& fault)
    {
        service().setFault("GET", "/api/v2/bucket/" + bucketId, fault);
    }
    std::string failedWarning(const std::string& bucketId)
    {
        // The full stop after the id keeps the text for one bucket from matching a warning about
        // another whose id merely begins the same way.
        return "CBucketGroupStateSynchronizer: Failed to update status of bucket with id: " + bucketId +
               ". No action will be performed on this bucket";
    }
    std::size_t requestsFor(const std::string& bucketId)
    {
        // Counts what reached the service, so it also tells a test that a request is under way.
        return service().recorder().requestsTo("/api/v2/bucket/" + bucketId).size();
    }

    RecordingGroupManager m_groups;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor;
};

Fault withStatus(int status)
{
    Fault fault;
    fault.status = status;
    return fault;
}

} // namespace

TEST_F(CBucketGroupStateSynchronizerTest, OnlyARealAnswerChangesAnUploadGroup)
{
    // Seven days in milliseconds: 7 * 24 * 3600 * 1000.
    const std::uint64_t week = 604800000ULL;
    struct Case
    {
        const char* bucket;
        Calls expect;
        // Tells two kinds of inaction apart: "fresh" got an answer that asks for nothing, while
        // "throttled" got no usable answer and must be named in a warning.
        bool failed;
    };
    const Case cases[] = {
        {"expired", kCancelled, false}, {"deleted", kCancelled, false}, {"unknown", kCancelled, false},
        {"gone", kCancelled, false},    {"closed", kPaused, false},     {"old", kPaused, false},
        {"fresh", kNone, false},        {"undated", kNone, false},      {"refused", kNone, true},
        {"throttled", kNone, true},     {"broken", kNone, true},        {"unavailable", kNone, true},
        {"dropped", kNone, true},       {"no-status", kNone, true},
    };
    addBucket("expired", "EXPIRED");
    addBucket("deleted", "DELETED");
    m_groups.add("unknown", "token-unknown"); // the service has no such bucket: 404
    // A 410 counts as a real answer, like the 404 above, and cancels the group.
    addBucket("gone");
    fault("gone", withStatus(410));
    // The closed upload is what pauses this group, not the status: "fresh" below is COMPLETED as
    // well, but still accepts uploads and is left alone.
    addBucket("closed", "COMPLETED", false);
    // One minute past the week, so that the time the test itself takes cannot matter.
    addBucket("old", "EDITING", true, nowMs() - week - 60000);
    addBucket("fresh", "COMPLETED");
    // Creation time 1 would make the bucket very old and pause the group. The fault removes the
    // member from the reply, and a missing time must not be taken for a great age.
    addBucket("undated", "EDITING", true, 1);
    Fault undated;
    undated.removeMembers = {"bucket.created"};
    fault("undated", undated);
    // The service holds "token-refused", and the group is then given another token.
    addServiceBucket("refused");
    m_groups.add("refused", "not-the-token"); // 401
    addBucket("throttled");
    fault("throttled", withStatus(429));
    addBucket("broken");
    fault("broken", withStatus(500));
    addBucket("unavailable");
    fault("unavailable", withStatus(503));
    addBucket("dropped");
    Fault dropped;
    // The connection closes before a single byte of the reply, so there is not even a status code.
    dropped.closeAfterBytes = 0;
    fault("dropped", dropped);
    // The bucket is expired, but the reply does not say so. A reply without a status has to count
    // as a failure, not as a bucket in some unknown state.
    addBucket("no-status", "EXPIRED");
    Fault noStatus;
    noStatus.removeMembers = {"bucket.status"};
    fault("no-status", noStatus);

    {
        // The block ends the synchronizer before the log and the recorded calls are read.
        CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, false);
        synchronizer.initSync();
    }
    const std::string log = logText();
    for (const Case& c : cases)
    {
        bool found = false;
        m_groups.forEach([&](Poco::SharedPtr<ITransferGroup>& group) {
            if (group->getBucketId() != c.bucket || found)
                return;
            found = true;
            EXPECT_EQ(c.expect, dynamic_cast<RecordingGroup&>(*group).calls()) << c.bucket;
        });
        // Without this check a table entry that has no group would pass unnoticed.
        EXPECT_TRUE(found) << c.bucket;
        // Works in both directions: the warning must be there for failed cases and absent for all
        // others.
        EXPECT_EQ(c.failed, log.find(failedWarning(c.bucket)) != std::string::npos) << c.bucket;
    }
    // The closing line is expected although several buckets failed in this pass.
    EXPECT_NE(std::string::npos, log.find("Bucket status updated for all active groups"));
}

// The last constructor argument selects download groups. An upload group would be paused for the
// closed and the old bucket; a download does not depend on either, so only the expired one has an
// effect.
TEST_F(CBucketGroupStateSynchronizerTest, ADownloadGroupIsOnlyEverCancelled)
{
    RecordingGroup& expired = addBucket("expired", "EXPIRED");
    RecordingGroup& closed = addBucket("closed", "COMPLETED", false);
    RecordingGroup& old = addBucket("old", "EDITING", true, 1);
    CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, true);
    synchronizer.initSync();
    EXPECT_EQ(kCancelled, expired.calls());
    EXPECT_EQ(kNone, closed.calls());
    EXPECT_EQ(kNone, old.calls());
}

TEST_F(CBucketGroupStateSynchronizerTest, WithoutGroupsInitSyncReturnsAtOnce)
{
    CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, false);
    synchronizer.initSync();
    EXPECT_TRUE(logged("initSync: No groups scheduled for bucket status update"));
    // Nothing may be sent at all when there is no group to ask about.
    EXPECT_EQ(0U, service().recorder().count());
}

TEST_F(CBucketGroupStateSynchronizerTest, WithoutAConnectionEveryGroupIsLeftAlone)
{
    RecordingGroup& expired = addBucket("expired", "EXPIRED");
    RecordingGroup& closed = addBucket("closed", "COMPLETED", false);
    // Stopped only after the buckets were added: with a reachable service one group would be
    // cancelled and the other paused, so two empty lists show that the failure decided.
    service().stop();
    CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, false);
    synchronizer.initSync();
    EXPECT_EQ(kNone, expired.calls());
    EXPECT_EQ(kNone, closed.calls());
    EXPECT_TRUE(logged(failedWarning("expired")));
    EXPECT_TRUE(logged(failedWarning("closed")));
    EXPECT_TRUE(logged("Failed to send request to retrieve bucket status, error: "));
}

// The same synchronizer object makes both passes, so neither an earlier answer nor an earlier list
// of groups may be reused.
TEST_F(CBucketGroupStateSynchronizerTest, EachPassAsksAgainForEveryGroupIncludingNewOnes)
{
    RecordingGroup& first = addBucket("first");
    CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, false);
    synchronizer.initSync();
    EXPECT_EQ(kNone, first.calls());

    // Between two starts the bucket expired on the service and a group was created.
    service().state().setBucketStatus("first", "EXPIRED");
    RecordingGroup& second = addBucket("second", "COMPLETED", false);
    synchronizer.initSync();
    // One request per pass for the first group, and a single one for the group that existed only
    // in the second pass.
    EXPECT_EQ(2U, requestsFor("first"));
    EXPECT_EQ(1U, requestsFor("second"));
    EXPECT_EQ(kCancelled, first.calls());
    EXPECT_EQ(kPaused, second.calls());
}

TEST_F(CBucketGroupStateSynchronizerTest, AGroupWhoseRequestCannotBeMadeIsLeftAloneAndTheOthersGoOn)
{
    RecordingGroup& unreadable = addBucket("unreadable", "EXPIRED");
    // The token lookup fails before anything is sent, hence the expected request count of 0. The
    // bucket is expired, so the group would be cancelled if its state were learned after all.
    unreadable.failTokenLookup();
    RecordingGroup& expired = addBucket("expired", "EXPIRED");
    CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, false);
    synchronizer.initSync();
    EXPECT_EQ(kNone, unreadable.calls());
    EXPECT_EQ(kCancelled, expired.calls());
    EXPECT_EQ(0U, requestsFor("unreadable"));
    EXPECT_TRUE(logged(failedWarning("unreadable")));
}

TEST_F(CBucketGroupStateSynchronizerTest, DestructionWhileInitSyncWaitsEndsTheWaitWithoutAction)
{
    RecordingGroup& expired = addBucket("expired", "EXPIRED");
    Fault slow;
    // Longer than the 20 seconds allowed below, so initSync() cannot finish in time thanks to the
    // reply.
    slow.delayMs = 60000;
    fault("expired", slow);
    auto synchronizer = std::make_unique<CBucketGroupStateSynchronizer>(m_groups, m_executor, false);
    std::future<void> sync = std::async(std::launch::async, [&] { synchronizer->initSync(); });
    // Destruction may start only when the request is at the service and initSync() is in its wait;
    // earlier, the test would exercise a different path.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return requestsFor("expired") == 1; }));
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return logged("initSync: Start waiting for bucket status update"); }));

    // The destructor waits for the running request; the reply comes once initSync has returned.
    std::future<void> destroyed = std::async(std::launch::async, [&] { synchronizer.reset(); });
    // The reply is still held back here, so it is the destruction that ends the wait.
    ASSERT_EQ(std::future_status::ready, sync.wait_for(std::chrono::seconds(20)));
    service().releaseDelays();
    ASSERT_EQ(std::future_status::ready, destroyed.wait_for(std::chrono::seconds(20)));
    // The released reply says EXPIRED, which would normally cancel the group; after the
    // destruction began it may no longer be acted on.
    EXPECT_EQ(kNone, expired.calls());
}

TEST_F(CBucketGroupStateSynchronizerTest, AnAnswerLaterThanTheLimitIsNotWaitedForNorUsedAfterwards)
{
    // Fresh and open for uploads, so its true state asks for nothing. Any call recorded on this
    // group would come from the altered reply.
    RecordingGroup& slowGroup = addBucket("slow", "COMPLETED");
    RecordingGroup& closed = addBucket("closed", "COMPLETED", false);
    // Held far beyond the limit (and beyond the call's own time-outs), and then answering EXPIRED.
    Fault slow;
    slow.delayMs = 120000;
    // Only the first request is held and altered; the second pass gets the service's plain answer.
    slow.times = 1;
    slow.setMembers = {{"bucket.status", Json::Value("EXPIRED")}};
    fault("slow", slow);
    CBucketGroupStateSynchronizer synchronizer(m_groups, m_executor, false);
    // Short enough to leave the slow reply behind, long enough for the answer about the closed
    // bucket.
    synchronizer.setWaitLimit(std::chrono::milliseconds(300));
    std::future<void> sync = std::async(std::launch::async, [&] { synchronizer.initSync(); });
    ASSERT_EQ(std::future_status::ready, sync.wait_for(std::chrono::seconds(20)));
    // Throws again here if initSync() ended with an exception.
    sync.get();
    EXPECT_EQ(kNone, slowGroup.calls());
    EXPECT_EQ(kPaused, closed.calls()) << "the answers that came are applied";
    EXPECT_TRUE(logged(failedWarning("slow")));

    // The held reply goes out now; the next pass asks again and only its own answer counts.
    service().releaseDelays();
    // The second pass gets a generous limit so that it ends with its answer and not with another
    // time-out.
    synchronizer.setWaitLimit(std::chrono::seconds(20));
    synchronizer.initSync();
    EXPECT_EQ(2U, requestsFor("slow"));
    // Still no calls: the late EXPIRED was dropped, and the new answer of COMPLETED with uploads
    // allowed needs no action.
    EXPECT_EQ(kNone, slowGroup.calls());
}
