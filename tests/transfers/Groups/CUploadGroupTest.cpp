/*
 * Checks the upload group against a real store, a fake engine, fake file objects and a clock that
 * the tests move by hand. A typical test builds a group through the fixture, queues file
 * descriptions, pops files as the engine would and feeds progress reports back in. It then
 * compares the group's own state, its rows in the store, the requests it posted and the events its
 * subscriber saw. The fake engine only records requests, so a test that needs one carried out
 * makes the follow-up call on the group itself.
 */
#include "bm-transfers/Groups/CUploadGroup.h"

#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Groups/GroupTestSupport.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

using namespace bremmel_groups_test;
using bm_transfers::CUploadGroup;
using FS = bm_transfers::CTransferManagerBase;

namespace
{

// Owns the objects whose addresses go into a group's parameters. A group must stay local to the
// test body, so that it is destroyed before these members and before TearDown resets the
// restarter.
class UploadGroupTest : public GroupFixture
{
protected:
    // Groups made in one test share the store, so each needs its own id. The id also forms the
    // bucket name, which is how log lines such as "[bucket-1[1]] ..." can be told apart.
    std::unique_ptr<CUploadGroup> makeGroup(bool withSubscriber = true, int id = 0, bool isNew = true)
    {
        CUploadGroup::TransferGroupInitParams params;
        params.bucketInfo.bucketId = "bucket-" + std::to_string(id);
        // A recognisable text, so that a test can search the whole log for it and prove that it
        // was not written there.
        params.bucketInfo.token = "secret-token";
        params.bucketInfo.bucketType = "transfer";
        params.groupId = id;
        params.isNew = isNew;
        params.subscriber = withSubscriber ? static_cast<CUploadManager::ICallback*>(&subscriber) : nullptr;
        // This value reaches the file factory as the part size; the first test expects to find
        // 1000 in the file's record.
        params.minMultipartSize = 1000;
        params.engineCallback = &engine;
        params.fileFactory = factory;
        params.clock = &clock;
        params.restarter = restarter.get();
        return std::make_unique<CUploadGroup>(params);
    }

    // Takes the list by value so that a braced list can be passed and the group still gets a
    // modifiable vector. The caller's own descriptions stay as they were.
    static void queue(CUploadGroup& group, std::vector<CUploadManager::FileDesc> files) { group.queueFiles(files); }

    // The engine takes every queued file.
    static void handOverAll(CUploadGroup& group)
    {
        // Each pop prepares one queued file and returns it; a null pointer means that nothing more
        // can be handed out. The returned pointers are dropped here, so a test that needs the file
        // object later has to pop it itself.
        while (!group.popFileForUpload().isNull())
        {}
    }

    // Plays the engine's progress callback for one file. With cancelOnError set, an ERRORED report
    // also makes the group post a "cancel" for the file, which is how the tests get a file dropped
    // from the engine.
    static void report(CUploadGroup& group, const std::string& id, FS::FileStatus status, std::uint64_t done,
                       std::uint64_t total, bool cancelOnError = false)
    {
        // The parameter is const, so the group is given a local copy that it can take by non-const
        // reference.
        std::string fileId = id;
        auto fs = fileState(status, done, total);
        group.onUploadProgress(fileId, 0, fs, cancelOnError);
    }

    // Asking for the state is not a plain read: the group refreshes itself, which may move it to a
    // new status. Tests repeat the call to show that a second refresh has no further effect.
    CUploadManager::GroupState state(CUploadGroup& group)
    {
        CUploadManager::GroupState out;
        group.getGroupState(out);
        return out;
    }

    // Reads the files of all groups in the store, sorted by uid so that the result does not depend
    // on the order of insertion.
    std::vector<std::string> storedFiles() { return rawColumn("SELECT FileUid FROM FilesDictionary ORDER BY FileUid"); }
    std::vector<std::string> storedGroup(const std::string& column, int id = 0)
    {
        // The result has one entry per matching row, so an empty vector means that the group's row
        // is gone, not that the column is blank.
        return rawColumn("SELECT " + column + " FROM GroupsDictionary WHERE GroupId=" + std::to_string(id));
    }

    UploadSubscriber subscriber;
    FakeUploadEngine engine;
    std::shared_ptr<FakeUploadFileFactory> factory = std::make_shared<FakeUploadFileFactory>();
};

TEST_F(UploadGroupTest, NewGroupStoresItsRowAndQueuedFilesBecomeRowsAndTransferring)
{
    auto group = makeGroup();
    EXPECT_EQ(storedGroup("BucketUid"), std::vector<std::string>{"bucket-0"});
    EXPECT_EQ(storedGroup("Marked"), std::vector<std::string>{"0"});

    // Even an empty list starts the group: the status becomes TRANSFERRING while the group stays
    // empty and no file row is written.
    queue(*group, {});
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_TRANSFERRING);
    EXPECT_TRUE(state(*group).empty);
    EXPECT_TRUE(storedFiles().empty());
    EXPECT_TRUE(logged("queue time "));

    queue(*group, {uploadDesc("a", 100), uploadDesc("b", 300)});
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"a", "b"}));
    auto s = state(*group);
    EXPECT_EQ(s.bytesTotal, 400u);
    EXPECT_FALSE(s.empty);
    EXPECT_EQ(factory->size(), 2u);
    EXPECT_EQ(factory->created[0]->how, "new");
    EXPECT_EQ(factory->created[0]->sizeOrParts, 1000u);
    // Nothing the group logs carries the bucket's token.
    EXPECT_EQ(logText().find("secret-token"), std::string::npos);
}

// The state refresh: byte totals and percentage for a table of file lists.
TEST_F(UploadGroupTest, RefreshComputesPercentageAndCompletedCount)
{
    struct Case
    {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> files; // size, done
        float percent;
        std::uint32_t completed;
    };
    // In the second row 50 of 200 bytes are done, which gives 25 %. In the first and third the
    // total is 0, and the expected answer is 100 % instead of a division by zero. Files of size 0
    // count as completed without any report.
    const Case cases[] = {
        {{}, 100.0f, 0},
        {{{100, 50}, {100, 0}}, 25.0f, 0},
        {{{0, 0}, {0, 0}}, 100.0f, 2},
    };
    int id = 0;
    for (const Case& c : cases)
    {
        // The id is raised here, before the uids are built, so the first group has id 0 but its
        // files would start with "f1-", and failure messages number the cases from 1.
        auto group = makeGroup(true, id++);
        std::vector<CUploadManager::FileDesc> files;
        for (std::size_t i = 0; i < c.files.size(); ++i)
            files.push_back(uploadDesc("f" + std::to_string(id) + "-" + std::to_string(i), c.files[i].first));
        queue(*group, files);
        for (std::size_t i = 0; i < c.files.size(); ++i)
        {
            // A file with nothing done gets no report at all, so the totals have to come from the
            // queued sizes as well as from reported progress.
            if (c.files[i].second)
                report(*group, files[i].uid, FS::FILE_STATUS_TRANSFERRING, c.files[i].second, c.files[i].first);
        }
        auto s = state(*group);
        EXPECT_FLOAT_EQ(s.percentTransferred, c.percent) << "case " << id;
        EXPECT_EQ(s.completedFilesCount, c.completed) << "case " << id;
        // No case marks its queue, so reaching 100 % must leave the group TRANSFERRING.
        EXPECT_EQ(s.status, FS::GROUP_STATUS_TRANSFERRING) << "case " << id;
    }
}

// Completion: once marked and every file is done, the group reports TRANSFERRING at 100 %, then
// COMPLETED once, and removes its rows; later refreshes keep it COMPLETED without announcing anything.
TEST_F(UploadGroupTest, CompletedGroupStaysCompletedAndIsAnnouncedOnce)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10)});
    handOverAll(*group);
    group->markQueue(false);
    EXPECT_EQ(storedGroup("Marked"), std::vector<std::string>{"1"});
    // Drops the events caused by queueing and marking, so that the next check sees only what the
    // final report sets off.
    subscriber.clear();

    report(*group, "a", FS::FILE_STATUS_COMPLETED, 10, 10);
    EXPECT_EQ(subscriber.groups(), (std::vector<std::string>{"TRANSFERRING", "COMPLETED"}));
    EXPECT_TRUE(storedGroup("GroupId").empty());
    EXPECT_TRUE(storedFiles().empty());
    EXPECT_TRUE(logged("Group assosiated with bucket id bucket-0 is completed!"));

    subscriber.clear();
    for (int i = 0; i < 3; ++i)
    {
        auto s = state(*group);
        EXPECT_EQ(s.status, FS::GROUP_STATUS_COMPLETED);
        EXPECT_FLOAT_EQ(s.percentTransferred, 100.0f);
        EXPECT_TRUE(s.empty);
    }
    // The streamed front() is evaluated only when the expectation fails, that is when there is at
    // least one event, so it is not called on an empty vector.
    EXPECT_TRUE(subscriber.groups().empty()) << subscriber.groups().front();
}

TEST_F(UploadGroupTest, UnmarkedGroupDoesNotCompleteWhenItsFilesAreDone)
{
    // The same steps as in the completion test, but without markQueue: more files may still be
    // queued, so the row has to stay.
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10)});
    handOverAll(*group);
    report(*group, "a", FS::FILE_STATUS_COMPLETED, 10, 10);
    auto s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_TRANSFERRING);
    EXPECT_FLOAT_EQ(s.percentTransferred, 100.0f);
    EXPECT_EQ(storedGroup("GroupId"), std::vector<std::string>{"0"});
}

// Every file ended and one failed: ERRORED, one automatic retry counted and stored, and the restarter
// resumes the group automatically; a queued file brings it back to TRANSFERRING.
TEST_F(UploadGroupTest, FailedGroupCountsARetryAndIsResumedByTheRestarter)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10), uploadDesc("b", 10)});
    handOverAll(*group);
    report(*group, "a", FS::FILE_STATUS_COMPLETED, 10, 10);
    subscriber.clear();
    report(*group, "b", FS::FILE_STATUS_ERRORED, 3, 10);
    EXPECT_EQ(subscriber.groups(), std::vector<std::string>{"ERRORED"});

    auto s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_ERRORED);
    EXPECT_EQ(s.retryCount, 1u);
    EXPECT_EQ(storedGroup("RetryCount"), std::vector<std::string>{"1"});
    // The log shows the counter as it was before this failure was counted, so 0 in the text goes
    // with a stored count of 1.
    EXPECT_TRUE(logged("Group 0: error counter is: 0"));
    // Asking for the state again counts no further retry.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(state(*group).retryCount, 1u);

    // The group posts nothing by itself after the failure. The resume appears only once the
    // restarter's interval has passed and the restarter has been asked to check.
    runRestarter();
    ASSERT_EQ(engine.countOf("resume"), 1);
    EXPECT_TRUE(engine.requests().back().automatic);

    queue(*group, {uploadDesc("c", 10)});
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_TRANSFERRING);
}

TEST_F(UploadGroupTest, TenthFailureInARowPausesTheGroupInsteadOfRetrying)
{
    auto group = makeGroup();
    // Setting the counter to the limit up front lets a single failure reach it, without playing
    // ten rounds of failing and resuming.
    group->setRetryCounter(10, false);
    queue(*group, {uploadDesc("a", 10)});
    handOverAll(*group);
    report(*group, "a", FS::FILE_STATUS_ERRORED, 0, 10);

    auto s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_PAUSED);
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(storedGroup("Paused"), std::vector<std::string>{"1"});
    EXPECT_TRUE(logged("has reached maximum number of auto retires (10). Not registering group in group restarter."));
    // The interval passes here too, so a count of 0 shows that the group was not registered,
    // rather than that its turn had not come.
    runRestarter();
    EXPECT_EQ(engine.countOf("resume"), 0);
}

// A group the user paused stays paused when a file that was still running fails afterwards.
TEST_F(UploadGroupTest, UserPausedGroupIsNotResumedAutomaticallyWhenItsLastFileFails)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10)});
    // The file has to be popped before the pause, because the test is about a file that is already
    // running when the user pauses.
    ASSERT_FALSE(group->popFileForUpload().isNull());
    group->pauseGroup();
    EXPECT_EQ(engine.requests().back().what, "pause");
    EXPECT_EQ(engine.requests().back().files, std::vector<std::string>{"a"});

    report(*group, "a", FS::FILE_STATUS_ERRORED, 4, 10);
    auto s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_PAUSED);
    // A failure under a user's pause is not counted, so a later resume starts with the full number
    // of automatic retries.
    EXPECT_EQ(s.retryCount, 0u);
    runRestarter();
    EXPECT_EQ(engine.countOf("resume"), 0);
}

TEST_F(UploadGroupTest, ManualResumeResetsTheRetryCounterAndAutomaticKeepsIt)
{
    for (bool automatic : {false, true})
    {
        // A fresh group with its own id per round keeps the rows and the log lines of the two
        // rounds apart; the last two checks of the test depend on that.
        auto group = makeGroup(true, automatic ? 1 : 0);
        group->setRetryCounter(7, true);
        group->pauseGroup();
        group->resumeGroupAsync(automatic);
        auto s = state(*group);
        EXPECT_EQ(s.status, FS::GROUP_STATUS_TRANSFERRING) << automatic;
        EXPECT_FALSE(s.paused) << automatic;
        EXPECT_EQ(s.retryCount, automatic ? 7u : 0u) << automatic;
        EXPECT_EQ(storedGroup("RetryCount", group->getId()), std::vector<std::string>{automatic ? "7" : "0"});
        EXPECT_EQ(storedGroup("Paused", group->getId()), std::vector<std::string>{"0"});
    }
    EXPECT_TRUE(logged("[bucket-0[0]] Group is manually resumed, resetting error counter"));
    EXPECT_FALSE(logged("[bucket-1[1]] Group is manually resumed"));
}

TEST_F(UploadGroupTest, ResumeIsPostedToTheEngineAndIgnoredWithoutOne)
{
    auto group = makeGroup();
    // resumeGroup only posts a request to the engine, while resumeGroupAsync, used in other tests,
    // does the work in the calling thread.
    group->resumeGroup(false);
    ASSERT_EQ(engine.countOf("resume"), 1);
    EXPECT_FALSE(engine.requests().back().automatic);

    CUploadGroup::TransferGroupInitParams params;
    params.groupId = 5;
    params.isNew = true;
    // This group was given no engine callback, so its resume must neither crash nor reach the
    // engine of the fixture, whose count stays at 1.
    CUploadGroup alone(params);
    alone.resumeGroup(true);
    EXPECT_EQ(engine.countOf("resume"), 1);
}

// File events: at most one progress event per 250 ms; a status change, a final state or 100 % always
// pass, and so does the first report after files were queued.
TEST_F(UploadGroupTest, FileProgressEventsAreThrottledButStatusChangesAlwaysPass)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 100), uploadDesc("b", 100)});
    handOverAll(*group);
    subscriber.clear();
    // Of the six reports four get through. The first passes, 20 and then 30 only 100 ms later are
    // held back, 100 of 100 and the COMPLETED of "b" pass despite the interval, and 40 passes
    // because another 300 ms have gone by.
    report(*group, "a", FS::FILE_STATUS_TRANSFERRING, 0, 100);
    report(*group, "a", FS::FILE_STATUS_TRANSFERRING, 20, 100);
    clock.advanceMs(100);
    report(*group, "a", FS::FILE_STATUS_TRANSFERRING, 30, 100);
    report(*group, "a", FS::FILE_STATUS_TRANSFERRING, 100, 100);
    report(*group, "b", FS::FILE_STATUS_COMPLETED, 100, 100);
    clock.advanceMs(300);
    report(*group, "a", FS::FILE_STATUS_TRANSFERRING, 40, 100);
    EXPECT_EQ(subscriber.files(),
              (std::vector<std::string>{"a:TRANSFERRING", "a:TRANSFERRING", "b:COMPLETED", "a:TRANSFERRING"}));
    EXPECT_EQ(subscriber.lastFile.groupId, 0u);
    EXPECT_EQ(subscriber.lastFile.bucketId, "bucket-0");
}

TEST_F(UploadGroupTest, MarkedEmptyGroupCompletesAndRefusesFurtherFiles)
{
    auto group = makeGroup();
    // With true the group only posts a "mark" request and stays unmarked. With false, as below, it
    // marks itself at once, which is what the engine's thread would do.
    group->markQueue(true);
    EXPECT_EQ(engine.kinds(), std::vector<std::string>{"mark"});
    EXPECT_FALSE(group->isQueueMarked());

    group->markQueue(false);
    EXPECT_TRUE(group->isQueueMarked());
    // An empty group has nothing to wait for, so the mark alone completes it. It then asks the
    // engine to remove it and deletes its own row.
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_COMPLETED);
    EXPECT_EQ(engine.kinds().back(), "removeGroup");
    EXPECT_TRUE(storedGroup("GroupId").empty());
    EXPECT_EQ(subscriber.groups(), std::vector<std::string>{"COMPLETED"});

    queue(*group, {uploadDesc("late", 5)});
    EXPECT_TRUE(logged("Unable to add files to a group, since it's already marked!"));
    EXPECT_TRUE(storedFiles().empty());
    // The refusal comes before any file object is made, so neither the factory nor the store sees
    // the late file.
    EXPECT_EQ(factory->size(), 0u);
}

TEST_F(UploadGroupTest, DequeueRemovesAnIdleFileAtOnceAndAnActiveOneThroughTheEngine)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("run", 10), uploadDesc("wait", 20)});
    // Keeps the popped file referenced for the whole test, since its address is passed to
    // removeFileUploaded at the end.
    auto running = group->popFileForUpload();
    ASSERT_FALSE(running.isNull());
    group->markQueue(false);

    std::vector<CUploadManager::FileDesc> idle{uploadDesc("wait", 20)};
    group->dequeueFile(idle);
    EXPECT_TRUE(logged("Removing file with id wait"));
    EXPECT_EQ(storedFiles(), std::vector<std::string>{"run"});
    // The total falls from 30 to 10 at once, because an idle file leaves the group without the
    // engine being asked.
    EXPECT_EQ(state(*group).bytesTotal, 10u);
    EXPECT_EQ(factory->last("wait")->uninitializes, 1);

    std::vector<CUploadManager::FileDesc> active{uploadDesc("run", 10)};
    group->dequeueFile(active);
    EXPECT_TRUE(logged("but it's currently active, scheduling for removal on engine thread..."));
    EXPECT_EQ(engine.requests().back().what, "cancel");
    EXPECT_EQ(engine.requests().back().files, std::vector<std::string>{"run"});
    // Nothing is left to upload in the marked group: it completes, and is empty once the engine has
    // let go of the dequeued file.
    auto s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_COMPLETED);
    // The active file is still listed although the status is final, so a maintainer must not take
    // COMPLETED to mean that no file objects are left.
    EXPECT_FALSE(s.empty);
    EXPECT_TRUE(storedGroup("GroupId").empty());

    // Plays the engine letting go of the file. Only now does the group uninitialize it.
    group->removeFileUploaded(running.get(), "");
    s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_COMPLETED);
    EXPECT_TRUE(s.empty);
    EXPECT_EQ(factory->last("run")->uninitializes, 1);
}

TEST_F(UploadGroupTest, PopPreparesQueuedFilesInOrderAndSkipsOnesThatFail)
{
    // The hook runs while the file is being made, so it has to be set before queueFiles; the
    // result it stores is used later, when the file is popped.
    factory->setUp = [](FakeUploadFile& f) {
        if (f.desc.uid == "bad")
            f.prepareResult = bm_transfers::DT_ERR_HTTP_REFUSED;
    };
    auto group = makeGroup();
    queue(*group, {uploadDesc("bad", 10), uploadDesc("good", 10)});
    // Clears the events from queueing, so that the front of the list belongs to the pop.
    subscriber.clear();
    // One call deals with both files: it tries "bad", reports it as ERRORED and goes on to "good",
    // which it returns.
    auto file = group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    std::string uid;
    file->getUid(uid);
    EXPECT_EQ(uid, "good");
    EXPECT_EQ(subscriber.files().front(), "bad:ERRORED");
    EXPECT_EQ(subscriber.lastFile.errorType, bm_transfers::transfer_defs::FILE_ERROR_SERVICE_REJECTED);
    EXPECT_TRUE(logged("Staring upload of a file with uid: good"));
    EXPECT_TRUE(group->popFileForUpload().isNull());

    // A paused group still accepts files into its queue but hands none out.
    group->pauseGroup();
    queue(*group, {uploadDesc("later", 10)});
    EXPECT_TRUE(group->popFileForUpload().isNull());
}

// A cancel that arrives while the engine prepares a file stops the preparation after that file: the
// next queued file is never prepared, the cancel finishes once the preparation has let go, and a file
// whose preparation failed meanwhile is not handed to the engine.
TEST_F(UploadGroupTest, CancelDuringPreparationSkipsTheRemainingFiles)
{
    const dt_error results[] = {bm_transfers::DT_SUCCESS, bm_transfers::DT_ERR_HTTP_REFUSED};
    int id = 0;
    for (dt_error result : results)
    {
        CUploadGroup* target = nullptr;
        std::thread canceller;
        // Both rounds write to the same log. Without the group's own prefix the second round would
        // find the lines of the first, and the wait below would end before the cancel had arrived.
        const std::string prefix = "[bucket-" + std::to_string(id) + "[" + std::to_string(id) + "]] ";
        factory->setUp = [&](FakeUploadFile& f) {
            if (f.desc.uid != "first")
                return;
            f.prepareResult = result;
            f.onPrepare = [&]() {
                // The cancel needs a thread of its own, because this hook runs inside
                // popFileForUpload and cancelGroup finishes only after the preparation has ended.
                canceller = std::thread([&]() { target->cancelGroup(); });
                // Holds the preparation until the cancel request is in the log, which fixes the
                // order of events. A timeout leaves only this lambda, so the test goes on and
                // still joins the thread.
                ASSERT_TRUE(bremmel_test::waitUntil([&]() { return logged(prefix + "Group: Cancel request!"); }));
            };
        };
        auto group = makeGroup(true, id++);
        target = group.get();
        queue(*group, {uploadDesc("first", 10), uploadDesc("second", 10)});

        auto file = group->popFileForUpload();
        // Joining comes before the checks, as the cancel is still finishing when the pop returns,
        // and a thread object destroyed while joinable would end the process.
        canceller.join();
        // A file prepared successfully is still handed out, although the group is being cancelled;
        // a refused one gives a null pointer.
        EXPECT_EQ(file.isNull(), result != 0) << result;
        EXPECT_TRUE(logged(prefix + "Cancel request received, skip initialization of files...")) << result;
        EXPECT_EQ(factory->last("second")->prepares, 0) << result;
        EXPECT_TRUE(logged(prefix + "Group canceled!")) << result;
        EXPECT_TRUE(group->isCanceled());
        EXPECT_TRUE(state(*group).cancelled);
        EXPECT_TRUE(storedGroup("GroupId", group->getId()).empty());
        EXPECT_TRUE(storedFiles().empty());
        EXPECT_EQ(engine.requests().back().what, "cancel");
        EXPECT_EQ(engine.requests().back().files, (std::vector<std::string>{"first", "second"}));
        EXPECT_TRUE(group->popFileForUpload().isNull());
    }
}

// A file that failed and was taken out of the engine comes back as a new file object on resume. The
// resume runs on the engine's thread, which is also the thread that removes the file: it never waits
// for that removal, it posts another resume for when it is done.
TEST_F(UploadGroupTest, ResumeOfAFileStillInTheEngineIsPostedNotAwaited)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10)});
    auto first = group->popFileForUpload();
    ASSERT_FALSE(first.isNull());
    report(*group, "a", FS::FILE_STATUS_ERRORED, 2, 10, true);
    EXPECT_EQ(engine.requests().back().what, "cancel");
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_ERRORED);
    // From here hasFile answers true for this file, so the group must treat it as not yet removed.
    engine.hold(first.get());

    // Runs in another thread so that a resume that blocks shows up as a timeout instead of hanging
    // the test.
    auto resumed = std::async(std::launch::async, [&]() { group->resumeGroupAsync(true); });
    const bool returned = resumed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Whatever happened, the engine's removal comes, so the thread ends.
    engine.release(first.get());
    group->removeFileUploaded(first.get(), "");
    // Waits for the thread before the assertion below can leave the test, as the thread uses the
    // group.
    resumed.get();
    ASSERT_TRUE(returned) << "the resume waited for the engine's own removal";

    EXPECT_TRUE(logged("Re-initializing file with id a. Most likely an unrecoverable error happened before..."));
    ASSERT_EQ(engine.countOf("resume"), 1);
    EXPECT_TRUE(engine.requests().back().automatic);

    // Clears the first resume, so that the list below holds just the requests of the second one,
    // which the test runs in the engine's place.
    engine.clear();
    group->resumeGroupAsync(true);
    EXPECT_EQ(factory->count("a"), 2);
    EXPECT_EQ(engine.kinds(), (std::vector<std::string>{"addPaused", "resumeFiles"}));
    EXPECT_EQ(factory->last("a")->resets, 1);
    EXPECT_EQ(storedFiles(), std::vector<std::string>{"a"});
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_TRANSFERRING);
}

TEST_F(UploadGroupTest, ResumeOfAFailedFileTheEngineNoLongerHoldsReinitialisesItAtOnce)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10)});
    // The file is never put on hold in the fake engine, so hasFile answers false and the resume
    // may replace the file object at once, without posting another resume.
    ASSERT_FALSE(group->popFileForUpload().isNull());
    report(*group, "a", FS::FILE_STATUS_ERRORED, 2, 10, true);
    engine.clear();

    group->resumeGroupAsync(false);
    EXPECT_EQ(factory->count("a"), 2);
    EXPECT_EQ(engine.kinds(), (std::vector<std::string>{"addPaused", "resumeFiles"}));
    EXPECT_EQ(storedFiles(), std::vector<std::string>{"a"});
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_TRANSFERRING);
}

TEST_F(UploadGroupTest, MarkedGroupCannotRequeueADroppedFileAndCountsAnotherRetry)
{
    auto group = makeGroup();
    queue(*group, {uploadDesc("a", 10)});
    auto first = group->popFileForUpload();
    group->markQueue(false);
    report(*group, "a", FS::FILE_STATUS_ERRORED, 2, 10, true);
    // The failed file is out of the engine's hands but not back yet: the marked group has not completed.
    auto s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_ERRORED);
    EXPECT_EQ(storedGroup("GroupId"), std::vector<std::string>{"0"});
    group->removeFileUploaded(first.get(), "");
    EXPECT_EQ(state(*group).retryCount, 1u);

    group->resumeGroupAsync(true);
    // A marked queue takes no files, so no second file object is made. The group fails again,
    // which raises the retry count from 1 to 2.
    EXPECT_EQ(factory->count("a"), 1);
    s = state(*group);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_ERRORED);
    EXPECT_EQ(s.retryCount, 2u);
}

// The unknown-size marker is all ones; it is stored as such and never wraps the group's totals. A
// bookmark URL is resolved and the stored row holds the file URL and what the disk says.
TEST_F(UploadGroupTest, SizeAndTimeAreReadFromDiskOrMarkedUnknown)
{
    bremmel_test::TempDir dir;
    const std::string path = dir.file("photo.jpg");
    bremmel_test::writeFile(path, std::string(1234, 'x'));
    std::ostringstream encoded;
    {
        Poco::Base64Encoder encoder(encoded);
        // Without this the encoder breaks long output into lines, and the bookmark URL would
        // contain line breaks.
        encoder.rdbuf()->setLineLength(0);
        // The encoder writes its last characters and padding when it is destroyed, so its block
        // has to end before the text is read.
        encoder << "file://" + path;
    }
    auto group = makeGroup();
    // Size and time are both 0, which leaves the group to find them on disk.
    CUploadManager::FileDesc bookmark = uploadDesc("bm", 0, 0);
    bookmark.fileURL = "bookmark://" + encoded.str();
    CUploadManager::FileDesc missing = uploadDesc("missing", 0, 0);
    missing.fileURL = "file://" + dir.file("gone.jpg");
    queue(*group, {bookmark, missing});

    EXPECT_EQ(rawColumn("SELECT FileLocalUri FROM FilesDictionary WHERE FileUid='bm'"),
              std::vector<std::string>{"file://" + path});
    EXPECT_EQ(rawColumn("SELECT FileSize FROM FilesDictionary WHERE FileUid='bm'"), std::vector<std::string>{"1234"});
    EXPECT_EQ(rawColumn("SELECT LastModified = 0 FROM FilesDictionary WHERE FileUid='bm'"),
              std::vector<std::string>{"0"});
    // The all-ones value reads as -1 in the signed integer column.
    EXPECT_EQ(rawColumn("SELECT FileSize FROM FilesDictionary WHERE FileUid='missing'"),
              std::vector<std::string>{"-1"});
    EXPECT_EQ(factory->last("missing")->desc.fileSize, bm_transfers::transfer_defs::UNKNOWN_FILE_SIZE);
    EXPECT_TRUE(logged("Unable to calculate size of file using URL: "));
    EXPECT_TRUE(logged("Exception caught when trying to access file. Exception: "));
    // Only the known size counts. Adding the all-ones marker would have wrapped the sum to 1233.
    EXPECT_EQ(state(*group).bytesTotal, 1234u);
}

} // namespace
