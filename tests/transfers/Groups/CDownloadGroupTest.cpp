/*
 * Drives a download group through creation, queuing, hand-over, progress, dequeue, cancel, resume
 * and restore from the store. The tests play the engine's part: popFileForTransfer takes a file,
 * onDownloadProgress reports on it, and removeFileTransfered tells the group that the engine has
 * let it go. Where a test reports on a file, it has queued and popped that file first. Results are
 * read from the group's state, the requests recorded by the fake engine, the subscriber's messages
 * and the database rows, so a change in the group can show up in one of these and not in the
 * others.
 */
#include "bm-transfers/Groups/CDownloadGroup.h"

#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CDownloadGroupManager.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Groups/GroupTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

using namespace bremmel_groups_test;
using bm_transfers::CDownloadGroup;
using FS = bm_transfers::CTransferManagerBase;

namespace
{

class DownloadGroupTest : public GroupFixture
{
protected:
    // Builds a new group with the fixed id 4, so two groups made in one test share their database
    // key. The download folder is the summary placed under root, after the chooser has had its
    // say.
    std::unique_ptr<CDownloadGroup> makeGroup(bool withSubscriber = true, const std::string& summary = "Holiday")
    {
        CDownloadGroup::TransferGroupInitParams params;
        params.bucketInfo.bucketId = "bucket-d";
        params.bucketInfo.token = "secret-token";
        params.bucketInfo.bucketType = "share";
        params.bucketInfo.properties = "{}";
        params.groupId = 4;
        params.isNew = true;
        params.subscriber = withSubscriber ? static_cast<CDownloadManager::ICallback*>(&subscriber) : nullptr;
        params.downloadPath = root.path();
        params.summary = summary;
        params.minMultipartSize = 1000;
        params.engineCallback = &engine;
        params.groupParameters = std::make_shared<std::map<std::string, std::string>>(
            std::map<std::string, std::string>{{"origin", "page"}});
        params.fileFactory = factory;
        params.pathChooser = chooser;
        params.clock = &clock;
        params.restarter = restarter.get();
        return std::make_unique<CDownloadGroup>(params);
    }

    static void queue(CDownloadGroup& group, std::vector<CDownloadManager::FileDownloadDetails> files)
    {
        group.queueFiles(files);
    }
    // Stands in for the engine's progress callback. With cancelOnError set, an errored report also
    // makes the group ask the engine to cancel the file; without it the file stays where it is.
    static void report(CDownloadGroup& group, const std::string& id, FS::FileStatus status, std::uint64_t done,
                       std::uint64_t total, bool cancelOnError = false)
    {
        std::string fileId = id;
        auto fs = fileState(status, done, total);
        group.onDownloadProgress(fileId, 0, fs, cancelOnError);
    }
    // Pops until the queue answers null, which leaves the files in the handed-over state that
    // later reports refer to. The popped pointers are dropped at once, so tests that need the file
    // object take it from the factory or pop it themselves.
    static void handOverAll(CDownloadGroup& group)
    {
        while (!group.popFileForTransfer().isNull())
        {}
    }
    static CDownloadManager::GroupState state(CDownloadGroup& group)
    {
        CDownloadManager::GroupState out;
        group.getGroupState(out);
        return out;
    }
    // Reads the table directly instead of asking the group, so that a row left behind or missing
    // is noticed. Sorting by id makes the result independent of the order in which files were
    // queued.
    std::vector<std::string> storedFiles()
    {
        return rawColumn("SELECT FileUid || '=' || FilePath FROM DownloadFilesDictionary ORDER BY FileUid");
    }
    std::vector<std::string> storedGroups() { return rawColumn("SELECT GroupId FROM DownloadGroupsDictionary"); }

    // The group is given plain pointers to the subscriber and the engine. They are fixture
    // members, and the groups are locals of the test bodies, so a group is destroyed before the
    // objects it points to.
    bremmel_test::TempDir root;
    DownloadSubscriber subscriber;
    FakeDownloadEngine engine;
    std::shared_ptr<FakeDownloadFileFactory> factory = std::make_shared<FakeDownloadFileFactory>();
    std::shared_ptr<FakePathChooser> chooser = std::make_shared<FakePathChooser>();
};

TEST_F(DownloadGroupTest, NewGroupTakesTheFolderTheChooserGivesWhenItsOwnIsAnotherBucketsOne)
{
    // With "Holiday" marked as taken, the chooser answers "Holiday (1)". The group has to use that
    // answer both in its state and in its row, or a restart would bring it back with the other
    // bucket's folder.
    chooser->taken.insert(root.path() + "/Holiday");
    auto group = makeGroup();
    const std::string folder = root.path() + "/Holiday (1)";
    EXPECT_EQ(state(*group).downloadPath, folder);
    EXPECT_EQ(rawColumn("SELECT DownloadPath FROM DownloadGroupsDictionary WHERE GroupId=4"),
              std::vector<std::string>{folder});
    auto params = group->getGroupInfoParams();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->at("origin"), "page");
    EXPECT_EQ(state(*group).groupParameters, params);
}

// Paths from the service are cleaned in the caller's list and in the stored rows, and a file is taken
// only when its path stays inside the group's folder; one that cannot be set up fails alone.
TEST_F(DownloadGroupTest, QueuedFilesAreConfinedToTheGroupsFolder)
{
    bremmel_test::TempDir outside;
    auto group = makeGroup();
    const std::string folder = state(*group).downloadPath;
    // The link lies inside the group's folder but leads out of it, so "link/escape.txt" looks
    // harmless as text and is refused only if links are resolved. The call succeeds only when the
    // group has already created its folder.
    ASSERT_EQ(symlink(outside.path().c_str(), (folder + "/link").c_str()), 0);
    // The third file the factory makes, "broken", cannot be set up.
    factory->next = [n = 0](FakeDownloadFile& f) mutable {
        // "broken" is fifth in the list but third here, because "linked" and "none" are refused
        // before a file object is made for them. The same reasoning gives the count of three
        // created files below.
        if (++n == 3)
            f.initializeResult = bm_transfers::DT_ERR_FAILED;
    };
    std::vector<CDownloadManager::FileDownloadDetails> files{
        downloadDesc("plain", "docs/a.txt", 10), downloadDesc("climb", "../../etc/passwd", 20),
        downloadDesc("linked", "link/escape.txt", 30), downloadDesc("none", "", 40),
        downloadDesc("broken", "b.txt", 50)};
    // Messages from setting up the group are dropped here, so the list checked below holds just
    // what queueFiles reported.
    subscriber.clear();
    group->queueFiles(files);

    // The climbing parts are removed rather than the file refused: "../../etc/passwd" becomes
    // "etc/passwd" below the group's folder, and the file is accepted under that path.
    EXPECT_EQ(files[1].path, "etc/passwd");
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"climb=etc/passwd", "plain=docs/a.txt"}));
    EXPECT_EQ(subscriber.files(), (std::vector<std::string>{"linked:ERRORED", "none:ERRORED", "broken:ERRORED"}));
    EXPECT_EQ(subscriber.lastFile.groupId, 4u);
    EXPECT_EQ(subscriber.lastFile.bucketId, "bucket-d");
    EXPECT_TRUE(logged("Unable to initialize new file, error is: 2"));
    EXPECT_TRUE(logged("Error happened when adding file with id broken to group with id 4"));
    EXPECT_EQ(factory->last("plain")->folder, folder);
    EXPECT_EQ(factory->created.size(), 3u);
    // An empty directory shows that the refused "linked" file left nothing behind through the
    // link, not even a placeholder.
    std::vector<std::string> outsideEntries;
    Poco::File(outside.path()).list(outsideEntries);
    EXPECT_TRUE(outsideEntries.empty());
    // Only the two files that were taken are handed to the engine.
    auto first = group->popFileForTransfer();
    auto second = group->popFileForTransfer();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(group->popFileForTransfer().isNull());
}

TEST_F(DownloadGroupTest, FileAlreadyCompleteLocallyIsReportedCompletedAndTheNextOneIsHandedOver)
{
    // Only the first file made answers that there is nothing to do when it is prepared; the
    // counter lives in the lambda and goes on across files.
    factory->next = [n = 0](FakeDownloadFile& f) mutable {
        if (++n == 1)
            f.prepareResult = bm_transfers::DT_ERR_NOTHING_TO_DO;
    };
    auto group = makeGroup();
    queue(*group, {downloadDesc("there", "there.bin", 700), downloadDesc("fetch", "fetch.bin", 300)});
    subscriber.clear();
    // One pop deals with both files: "there" turns out to be complete, is reported as such and
    // skipped, and the same call goes on to "fetch". A null at this point would make the engine
    // think the queue was empty.
    auto file = group->popFileForTransfer();
    ASSERT_FALSE(file.isNull());
    std::string id;
    file->getUid(id);
    EXPECT_EQ(id, "fetch");
    EXPECT_EQ(subscriber.files(), std::vector<std::string>{"there:COMPLETED"});
    EXPECT_EQ(subscriber.lastFile.bytesTransferred, 700u);
    EXPECT_EQ(subscriber.lastFile.bytesTotal, 700u);
    // The skipped file counts with its full size although nothing was fetched: 700 of 700 + 300
    // bytes, which is 70 percent.
    auto s = state(*group);
    EXPECT_EQ(s.bytesTransferred, 700u);
    EXPECT_EQ(s.bytesTotal, 1000u);
    EXPECT_FLOAT_EQ(s.percentTransferred, 70.0f);
}

TEST_F(DownloadGroupTest, DequeuedQueuedFileLeavesAtOnceAndItsSizeOnce)
{
    auto group = makeGroup();
    queue(*group, {downloadDesc("keep", "k.bin", 100), downloadDesc("drop", "d.bin", 50)});
    std::vector<CDownloadManager::FileDownloadDetails> drop{downloadDesc("drop", "d.bin", 50)};
    // The file is still queued, so the group can drop it without waiting for the engine. The total
    // falls from 150 to 100; subtracting the size a second time would give 50.
    group->dequeueFile(drop);
    EXPECT_EQ(state(*group).bytesTotal, 100u);
    EXPECT_EQ(storedFiles(), std::vector<std::string>{"keep=k.bin"});
    EXPECT_EQ(factory->last("drop")->uninitializes, 1);
    auto only = group->popFileForTransfer();
    ASSERT_FALSE(only.isNull());
    EXPECT_TRUE(group->popFileForTransfer().isNull());
    // A dequeued file is uninitialized once and must not be prepared by a later pop, since
    // preparing it would touch a file the group no longer has.
    EXPECT_EQ(factory->last("drop")->prepares, 0);
}

// A download group completes when its last file does, with or without a subscriber.
TEST_F(DownloadGroupTest, GroupCompletesWithoutASubscriber)
{
    for (bool withSubscriber : {true, false})
    {
        // Both passes use group id 4. The second can start from an empty store because the first
        // group's completion removed its rows, and the first group object is gone by the end of
        // its pass.
        auto group = makeGroup(withSubscriber);
        queue(*group, {downloadDesc("only", "only.bin", 10)});
        handOverAll(*group);
        report(*group, "only", FS::FILE_STATUS_COMPLETED, 10, 10);
        auto s = state(*group);
        EXPECT_EQ(s.status, FS::GROUP_STATUS_COMPLETED) << withSubscriber;
        EXPECT_TRUE(s.empty) << withSubscriber;
        EXPECT_TRUE(storedGroups().empty()) << withSubscriber;
        EXPECT_TRUE(storedFiles().empty()) << withSubscriber;
    }
}

// The cancel lets go of the group's lock while each file's preCancel runs: a file that reports into
// the group from under its own lock at that moment is not deadlocked against it.
TEST_F(DownloadGroupTest, CancelRunsPreCancelWithoutTheGroupLock)
{
    CDownloadGroup* target = nullptr;
    std::atomic<int> preCancels{0};
    // Counts the callbacks during which the probe got its answer. It equals preCancels only if the
    // lock was free for each file, not just for the first.
    std::atomic<int> freeDuringPreCancel{0};
    std::vector<std::thread> probes;
    // The hook is installed before the group exists, so it captures target by reference and reads
    // it when the cancel runs; by then it points to the group.
    factory->next = [&](FakeDownloadFile& f) {
        f.onPreCancel = [&]() {
            // Another thread asks the group something that takes its lock.
            auto answered = std::make_shared<std::atomic<bool>>(false);
            // The probe owns a share of the flag, because it may outlive this callback: if the
            // lock were held, the wait would run out and the callback return while the probe was
            // still blocked.
            probes.emplace_back([target, answered]() {
                target->isPaused();
                *answered = true;
            });
            ++preCancels;
            if (bremmel_test::waitUntil([answered]() { return answered->load(); }, std::chrono::seconds(10)))
                ++freeDuringPreCancel;
        };
    };
    auto group = makeGroup();
    target = group.get();
    queue(*group, {downloadDesc("a", "a.bin", 10), downloadDesc("b", "b.bin", 10)});
    // One file is handed over and the other stays queued, so the cancel has to run preCancel for
    // both kinds.
    ASSERT_FALSE(group->popFileForTransfer().isNull());

    group->cancelGroup();
    // Joining here and not inside the callback lets a held lock show up as a wrong count. A join
    // in the callback would hang the test, as the probe could not finish before the cancel let go.
    for (auto& probe : probes)
        probe.join();
    EXPECT_EQ(preCancels, 2);
    EXPECT_EQ(freeDuringPreCancel, 2);
    EXPECT_TRUE(group->isCanceled());
    // isCanceled is true while the cancelled field of the state stays false, so the two can't be
    // used in place of each other.
    EXPECT_FALSE(state(*group).cancelled);
    EXPECT_EQ(engine.requests().back().what, "cancel");
    EXPECT_EQ(engine.requests().back().files, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(storedGroups().empty());
    EXPECT_TRUE(storedFiles().empty());

    // Reports that arrive after the cancel change nothing.
    subscriber.clear();
    const auto before = state(*group);
    report(*group, "a", FS::FILE_STATUS_COMPLETED, 10, 10);
    EXPECT_TRUE(subscriber.files().empty());
    EXPECT_EQ(state(*group).bytesTransferred, before.bytesTransferred);
}

// A file that fails and is taken out of the engine is put back for re-initialisation; while it is
// briefly out of the list the group neither completes nor loses its rows, and the next resume makes a
// fresh file object for it, stored again.
TEST_F(DownloadGroupTest, FailedFileIsReinitialisedWithoutCompletingTheGroup)
{
    auto group = makeGroup();
    queue(*group, {downloadDesc("a", "a.bin", 10)});
    auto first = group->popFileForTransfer();
    ASSERT_FALSE(first.isNull());
    // The last argument makes the group request a cancel from the engine as well as turning
    // errored; the file leaves the list only when the engine confirms below.
    report(*group, "a", FS::FILE_STATUS_ERRORED, 3, 10, true);
    EXPECT_EQ(engine.requests().back().what, "cancel");
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_ERRORED);

    // This is the engine's confirmation. The group's only file leaves the list here, and an empty
    // list would otherwise look like a finished group.
    group->removeFileTransfered(first.get(), "");
    auto s = state(*group);
    EXPECT_NE(s.status, FS::GROUP_STATUS_COMPLETED);
    EXPECT_EQ(storedGroups(), std::vector<std::string>{"4"});
    EXPECT_TRUE(logged("Download group: re-initializing file with id: a"));

    engine.clear();
    group->resumeGroupAsync(true);
    // One object from the first queuing and one from the resume: the failed object is replaced,
    // not used again. The new file is added paused before it is resumed.
    EXPECT_EQ(factory->created.size(), 2u);
    EXPECT_EQ(engine.kinds(), (std::vector<std::string>{"addPaused", "resumeFiles"}));
    EXPECT_EQ(storedFiles(), std::vector<std::string>{"a=a.bin"});
}

// The same resume while the engine still holds the failed file's channels: the resume returns at once
// and a new resume is posted when the engine has removed the file.
TEST_F(DownloadGroupTest, ResumeOfAFileStillInTheEngineIsPostedNotAwaited)
{
    auto group = makeGroup();
    queue(*group, {downloadDesc("a", "a.bin", 10)});
    auto first = group->popFileForTransfer();
    report(*group, "a", FS::FILE_STATUS_ERRORED, 3, 10, true);
    engine.hold(first.get());
    engine.clear();

    // The resume runs on its own thread so that a call that blocks can be detected by the timed
    // wait instead of stopping the test.
    auto resumed = std::async(std::launch::async, [&]() { group->resumeGroupAsync(false); });
    const bool returned = resumed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release and removal come before get and before the assertion. If the resume did wait for the
    // engine, this lets it finish, and the test fails with its message rather than hanging.
    engine.release(first.get());
    group->removeFileTransfered(first.get(), "");
    resumed.get();
    ASSERT_TRUE(returned) << "the resume waited for the engine's own removal";
    EXPECT_FALSE(logged("resumeGroupAsync: exception"));
    // Removing the file posts one resume request and does not create the new file object yet; that
    // happens in the resume that follows.
    EXPECT_EQ(engine.countOf("resume"), 1);
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_TRANSFERRING);

    group->resumeGroupAsync(true);
    EXPECT_EQ(factory->created.size(), 2u);
    EXPECT_EQ(engine.countOf("addPaused"), 1);
}

// An errored group whose remaining files are all complete completes on resume: it is announced once
// and its rows go, as at any completion.
TEST_F(DownloadGroupTest, ResumeOfAnErroredGroupWithNothingLeftCompletesIt)
{
    auto group = makeGroup();
    queue(*group, {downloadDesc("a", "a.bin", 10), downloadDesc("b", "b.bin", 10)});
    handOverAll(*group);
    report(*group, "a", FS::FILE_STATUS_COMPLETED, 10, 10);
    report(*group, "b", FS::FILE_STATUS_ERRORED, 4, 10);
    ASSERT_EQ(subscriber.lastGroup.status, FS::GROUP_STATUS_ERRORED);
    // The file object is remembered now, because the engine's late removal at the end of the test
    // has to name this same object.
    auto b = factory->last("b");
    std::vector<CDownloadManager::FileDownloadDetails> drop{downloadDesc("b", "b.bin", 10)};
    // The file has been handed over, so unlike a queued one it is not simply dropped: the group
    // asks the engine to cancel it and removal is confirmed later.
    group->dequeueFile(drop);
    EXPECT_EQ(engine.requests().back().what, "cancel");

    subscriber.clear();
    group->resumeGroupAsync(false);
    // The group leaves the errored state first and then finds nothing left to transfer, so the
    // subscriber sees both steps in this order.
    EXPECT_EQ(subscriber.groups(), (std::vector<std::string>{"TRANSFERRING", "COMPLETED"}));
    EXPECT_TRUE(storedGroups().empty());
    EXPECT_TRUE(storedFiles().empty());

    // The engine lets go of the dequeued file: the group stays completed and says nothing more.
    group->removeFileTransfered(b, "");
    EXPECT_EQ(subscriber.groups(), (std::vector<std::string>{"TRANSFERRING", "COMPLETED"}));
    EXPECT_EQ(state(*group).status, FS::GROUP_STATUS_COMPLETED);
}

// Restore from the store: the files come back as they were stored, and a group whose files are all
// there completes at start-up and asks the engine to let it go.
TEST_F(DownloadGroupTest, RestoredCompleteGroupCompletesAtStartup)
{
    auto* db = bm_transfers::CDatabase::getInstance();
    bm_transfers::CDbDownloadGroupInfoAggregator::GroupInfo row;
    row.bucketInfo.bucketId = "bucket-r";
    row.bucketInfo.token = "secret-token";
    row.groupId = 6;
    row.downloadPath = root.path() + "/Restored";
    row.retryCount = 3;
    db->getDownloadGroupsInfo()->insert(row);
    // The file rows carry the group's id 6, which ties them to the row above. Both rows and files
    // are written before the analyzer loads, as the restore works from what was stored by then.
    for (const char* id : {"x", "y"})
    {
        auto details = downloadDesc(id, std::string(id) + ".bin", 25);
        std::string tmp = root.path() + "/." + id;
        db->getDownloadFilesInfo()->insert(details, 6, tmp);
    }
    factory->next = [](FakeDownloadFile& f) {
        // Each restored file claims 25 of 25 bytes and needs no preparation, so the group has
        // nothing to hand to the engine.
        f.restoredState = fileState(FS::FILE_STATUS_COMPLETED, 25, 25);
        f.prepareRequired = false;
    };

    bm_transfers::CDownloadGroupManager manager;
    manager.setTransferEngineCallback(&engine);
    manager.setFileFactory(factory);
    auto* analyzer = bm_transfers::CSingleton<bm_transfers::CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadDownloadData();
    manager.createGroupsFromDbInfo(nullptr, 1000, false);
    analyzer->unloadDownloadData();
    ASSERT_EQ(manager.size(), 1u);
    auto group = manager.getGroupById(6).cast<CDownloadGroup>();
    ASSERT_FALSE(group.isNull());
    EXPECT_EQ(factory->last("x")->folder, root.path() + "/Restored");
    EXPECT_EQ(factory->last("x")->tmpName, root.path() + "/.x");
    // The two files add up to 50 bytes and are complete, yet the status is still unknown: a
    // restore alone doesn't judge the group. Completion is left to startup, when a subscriber is
    // there to hear of it.
    auto s = state(*group);
    EXPECT_EQ(s.retryCount, 3u);
    EXPECT_EQ(s.bytesTotal, 50u);
    EXPECT_EQ(s.status, FS::GROUP_STATUS_UNKNOWN);

    manager.passCallbackToGroups(static_cast<CDownloadManager::ICallback*>(&subscriber));
    group->startup();
    EXPECT_EQ(subscriber.groups(), (std::vector<std::string>{"TRANSFERRING", "COMPLETED"}));
    EXPECT_EQ(engine.kinds().back(), "removeGroup");
    EXPECT_TRUE(storedGroups().empty());
    EXPECT_TRUE(storedFiles().empty());
}

} // namespace
