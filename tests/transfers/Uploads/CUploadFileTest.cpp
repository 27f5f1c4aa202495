#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Uploads/CUploadFileMultiPart.h"
#include "bm-transfers/Uploads/CUploadFileSinglePart.h"
#include "tests/transfers/Uploads/UploadTestSupport.h"

#include <json/reader.h>

#include <chrono>
#include <future>
#include <thread>

namespace upload_test
{
namespace
{

using bm_transfers::CUploadFileMultiPart;
using bm_transfers::CUploadFileSinglePart;
using FS = CTransferManagerBase;

// The part sizes the client announced in its (last) initialise call.
std::vector<std::uint64_t> announcedPartSizes(fake_service::FakeService& service)
{
    std::vector<std::uint64_t> sizes;
    for (const auto& request : service.recorder().requests())
    {
        if (request.path().find("/upload/multipart/initialize") == std::string::npos)
            continue;
        Json::Value body;
        Json::Reader().parse(request.body, body);
        sizes.clear();
        for (const Json::Value& part : body["parts"])
            sizes.push_back(part["size"].asUInt64());
    }
    return sizes;
}

struct SizeCase
{
    const char* name;
    std::uint64_t minMultipart;
    std::uint64_t size;
    bool multiPart;
    std::vector<std::uint64_t> parts; // expected announced sizes; empty: not checked
    std::size_t partCount;
};

class UploadSizesTest : public UploadFileTest, public ::testing::WithParamInterface<SizeCase>
{
};

// Every size reaches the service whole and unchanged: the stored object is the local file, cut into
// the parts a real service accepts (numbered 1..n, all but the last of at least the part size).
TEST_P(UploadSizesTest, UploadsTheWholeFile)
{
    const SizeCase& c = GetParam();
    m_service.state().modify([&](fake_service::ServiceState::Data& data) { data.minPartSize = c.minMultipart; });
    makeGroup(c.minMultipart);
    const std::string bytes = patternBytes(static_cast<std::size_t>(c.size));
    CUploadManager::FileDesc desc = describe("file-1", writeFile("a.bin", bytes));
    queue(desc);

    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull()) << logText();
    EXPECT_EQ(dynamic_cast<CUploadFileMultiPart*>(file.get()) != nullptr, c.multiPart);
    std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>> channels;
    file->getChannelVector(channels);
    EXPECT_EQ(channels.size(), c.partCount);
    runChannels(*file, 32);

    FileState state;
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_COMPLETED, &state));
    EXPECT_EQ(state.bytesTransferred, c.size);
    EXPECT_EQ(state.percentTransferred, 100.0f);
    EXPECT_EQ(storedBytes("file-1"), bytes);
    if (c.multiPart)
    {
        const std::vector<std::uint64_t> announced = announcedPartSizes(m_service);
        EXPECT_EQ(announced.size(), c.partCount);
        if (!c.parts.empty())
        {
            EXPECT_EQ(announced, c.parts);
        }
        EXPECT_EQ(requestsStartingWith("PUT", "/parts/"), c.partCount);
    }
    else
    {
        EXPECT_EQ(requestsStartingWith("PUT", "/upload/"), 1u);
    }
    EXPECT_EQ(rawColumn("SELECT Completed FROM FilesDictionary WHERE FileUid = 'file-1'"),
              std::vector<std::string>{"1"});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, UploadSizesTest,
    ::testing::Values(SizeCase{"small", 4096, 3000, false, {}, 1}, SizeCase{"exactly_min", 4096, 4096, false, {}, 1},
                      SizeCase{"empty", 4096, 0, false, {}, 1},
                      SizeCase{"min_plus_one", 4096, 4097, true, {4096, 1}, 2},
                      SizeCase{"twice_min_plus_one", 4096, 8193, true, {4096, 4096, 1}, 3},
                      // 1063 nominal parts of 16 bytes: 1000 parts of 17.
                      SizeCase{"over_1000_parts", 16, 17000, true, std::vector<std::uint64_t>(1000, 17), 1000},
                      // 1001 nominal parts of 16: parts of 17 cover it in 943, and no
                      // empty part is announced to fill up 1000.
                      SizeCase{"over_1000_parts_uneven", 16, 16016, true, {}, 943}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

// The service may list the parts in any order; each part still carries the bytes of its number.
TEST_F(UploadFileTest, PartsListedOutOfOrderKeepTheirByteRanges)
{
    m_service.state().modify([](fake_service::ServiceState::Data& data) {
        data.partListing = fake_service::ServiceState::Data::PartListing::REVERSED;
    });
    makeGroup(1000);
    const std::string bytes = patternBytes(2500);
    queue(describe("file-1", writeFile("a.bin", bytes)));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    runChannels(*file);
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_COMPLETED));
    EXPECT_EQ(storedBytes("file-1"), bytes);
}

// A reply whose part list is not the list asked for fails the preparation: no part is stored or sent.
TEST_F(UploadFileTest, PartListThatDiffersFromTheRequestFailsThePreparation)
{
    using Listing = fake_service::ServiceState::Data::PartListing;
    for (Listing listing : {Listing::WITH_EXTRA, Listing::WITHOUT_LAST})
    {
        SCOPED_TRACE(static_cast<int>(listing));
        m_service.state().modify([&](fake_service::ServiceState::Data& data) { data.partListing = listing; });
        m_service.recorder().clear();
        makeGroup(1000);
        const std::string uid = "file-" + std::to_string(static_cast<int>(listing));
        queue(describe(uid, writeFile(uid, patternBytes(2500))));
        EXPECT_TRUE(m_group->popFileForUpload().isNull());
        FileState state;
        ASSERT_TRUE(m_subscriber.waitForStatus(uid, FS::FILE_STATUS_ERRORED, &state));
        EXPECT_EQ(requestsStartingWith("PUT", "/parts/"), 0u);
        EXPECT_TRUE(rawColumn("SELECT COUNT(*) FROM ChannelsDictionary WHERE FileUid = '" + uid + "'") ==
                    std::vector<std::string>{"0"});
        m_group.reset();
    }
}

// A file modified after it was queued is refused before any channel exists, and taken out of the engine.
TEST_F(UploadFileTest, FileChangedAfterQueueingFailsWithoutAChannel)
{
    makeGroup(4096);
    CUploadManager::FileDesc desc = describe("file-1", writeFile("a.bin", patternBytes(100)));
    desc.lastModified -= 1000000;
    queue(desc);
    EXPECT_TRUE(m_group->popFileForUpload().isNull());
    FileState state;
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_ERRORED, &state));
    EXPECT_EQ(m_engine.cancelsSeen(), std::vector<std::string>{"file-1"});
    EXPECT_EQ(requestsStartingWith("PUT", "/upload/"), 0u);
    EXPECT_NE(logText().find("Size of the file has changed since the first time it has been added to the group!"),
              std::string::npos);
}

// A change of the local file while it is being uploaded ends the file once, as changed, and asks the
// engine to stop its channels; further changes are not reported.
TEST_F(UploadFileTest, OneWatcherEventGivesOneReport)
{
    // One worker: the executor runs the reports and the marker below in order.
    m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(1);
    makeGroup(4096);
    const std::string path = writeFile("a.bin", patternBytes(100));
    queue(describe("file-1", path));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    for (int i = 0; i < 3; ++i)
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    FileState state;
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_ERRORED, &state));
    EXPECT_EQ(state.errorType, bm_transfers::transfer_defs::FILE_ERROR_FILE_CHANGED);
    std::ofstream(path, std::ios::binary | std::ios::app) << "again";
    // Reports go through the executor; a task queued behind them ends after they were handed on.
    struct Marker : bm_transfers::CTrasfersAsyncTasksExecutor::IAsyncTask
    {
        bm_transfers::dt_error exec(bm_transfers::CTrasfersAsyncTasksExecutor::CTaskParamsHolder&) override
        {
            return 0;
        }
    } marker;
    ASSERT_TRUE(m_executor->enqueue(&marker, nullptr, {}, false)->endEvent.tryWait(30000));
    EXPECT_EQ(logText().find("Change detected in file"), logText().rfind("Change detected in file"));
    EXPECT_EQ(m_subscriber.countStatus("file-1", FS::FILE_STATUS_ERRORED), 1u);
    EXPECT_EQ(m_engine.cancelsSeen(), std::vector<std::string>{"file-1"});
}

// The file lets go of its watcher under the group's lock while a change is being reported: the event
// never waits for that lock, so neither side waits for the other.
TEST_F(UploadFileTest, WatcherEventDuringUninitializeUnderTheGroupLockDoesNotDeadlock)
{
    makeGroup(4096);
    const std::string path = writeFile("a.bin", patternBytes(100));
    queue(describe("file-1", path));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());

    // The subscriber runs under the group's lock: there it changes the file, waits until the file saw
    // the change, and detaches the file, as the group does when it removes a file.
    class Detacher : public CUploadManager::ICallback
    {
    public:
        Detacher(std::function<void()> action) : m_action(std::move(action)) {}
        void onGroupStateChanged(CUploadManager::GroupState&) override {}
        void onFileStateChanged(FileState& state) override
        {
            if (!m_done && state.fileId == "probe")
            {
                m_done = true;
                m_action();
            }
        }

    private:
        std::function<void()> m_action;
        bool m_done = false;
    };
    Detacher detacher([&] {
        std::ofstream(path, std::ios::binary | std::ios::app) << "changed";
        EXPECT_TRUE(
            bremmel_test::waitUntil([&] { return logText().find("Change detected in file") != std::string::npos; }));
        file->uninitialize();
    });
    m_group->setCallback(static_cast<CUploadManager::ICallback*>(&detacher));
    // A report of an unknown file reaches the subscriber with the group's lock held.
    auto done = std::async(std::launch::async, [&] {
        FileState probe;
        probe.status = FS::FILE_STATUS_ERRORED;
        std::string id = "probe";
        m_group->onUploadProgress(id, 0, probe, false);
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    m_group->setCallback(static_cast<CUploadManager::ICallback*>(&m_subscriber));
}

// After a restart only the parts that had not gone up are sent, then the file is completed.
TEST_F(UploadFileTest, RestoreSendsOnlyTheMissingParts)
{
    makeGroup(1000);
    const std::string bytes = patternBytes(2500);
    queue(describe("file-1", writeFile("a.bin", bytes)));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>> channels;
    file->getChannelsToTransfer(channels);
    ASSERT_EQ(channels.size(), 3u);
    // Parts 1 and 2 go up; the process ends before part 3.
    auto it = channels.begin();
    for (int i = 0; i < 2; ++i, ++it)
    {
        (*it)->setMaxRetries(1);
        (*it)->start();
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return !(*it)->isStarted(); }));
    }
    channels.clear();
    file = nullptr;
    m_group.reset();
    m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(2);
    m_service.recorder().clear();

    auto* analyzer = bm_transfers::CSingleton<bm_transfers::CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadUploadData();
    makeGroup(1000, 0);
    m_group->loadInfoFromDb();
    analyzer->unloadUploadData();

    file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    runChannels(*file);
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_COMPLETED));
    const auto puts = m_service.recorder().requests();
    std::vector<std::string> partPaths;
    for (const auto& request : puts)
        if (request.method == "PUT")
            partPaths.push_back(request.path());
    ASSERT_EQ(partPaths.size(), 1u);
    EXPECT_NE(partPaths[0].rfind("/3"), std::string::npos);
    EXPECT_EQ(requestsStartingWith("POST", "/api/v2/bucket/bucket-1/file/file-1/upload/multipart/initialize"), 0u);
    EXPECT_EQ(storedBytes("file-1"), bytes);
}

// The process ended while the file's rows were being written: the stored parts do not cover the file,
// or they were stored without the service's upload id. The restored file is prepared anew and reaches
// the service whole, not as a file of its first part nor as a completion the service refuses.
struct StoreDamage
{
    const char* name;
    const char* sql;
    const char* logged;
};

class RestoredPartsTest : public UploadFileTest, public ::testing::WithParamInterface<StoreDamage>
{
};

TEST_P(RestoredPartsTest, PartsThatCannotBeFinishedArePreparedAgain)
{
    makeGroup(1000);
    const std::string bytes = patternBytes(2500);
    queue(describe("file-1", writeFile("a.bin", bytes)));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    file = nullptr;
    m_group.reset();
    m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(2);
    rawExec(GetParam().sql);

    auto* analyzer = bm_transfers::CSingleton<bm_transfers::CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadUploadData();
    makeGroup(1000, 0);
    m_group->loadInfoFromDb();
    analyzer->unloadUploadData();

    file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    runChannels(*file);
    EXPECT_TRUE(
        m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_COMPLETED, nullptr, std::chrono::milliseconds(20000)));
    EXPECT_TRUE(storedBytes("file-1") == bytes) << "the service holds " << storedBytes("file-1").size() << " bytes";
    EXPECT_NE(logText().find(GetParam().logged), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, RestoredPartsTest,
    ::testing::Values(StoreDamage{"PartRowsMissing", "DELETE FROM ChannelsDictionary WHERE LocalOffset > 0",
                                  "do not cover the file; it is prepared again"},
                      StoreDamage{"UploadIdMissing", "UPDATE FilesDictionary SET UploadId = ''",
                                  "have no upload id; it is prepared again"}),
    [](const ::testing::TestParamInfo<StoreDamage>& damage) { return std::string(damage.param.name); });

// A complete call that failed leaves the file errored (type 5); resuming the group completes it
// without sending any part again.
TEST_F(UploadFileTest, FailedCompleteIsRetriedOnResume)
{
    makeGroup(1000);
    const std::string bytes = patternBytes(2500);
    queue(describe("file-1", writeFile("a.bin", bytes)));
    fake_service::Fault refused;
    refused.status = 500;
    refused.times = 2;
    m_service.setFault("POST", "/api/v2/bucket/bucket-1/file/file-1/upload/multipart/complete", refused);
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    runChannels(*file);
    FileState state;
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_ERRORED, &state));
    EXPECT_EQ(state.errorType, bm_transfers::transfer_defs::FILE_ERROR_SERVICE_REJECTED);
    EXPECT_EQ(storedBytes("file-1"), "<none>");
    m_service.recorder().clear();

    m_group->resumeGroupAsync(false);
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_COMPLETED));
    EXPECT_EQ(storedBytes("file-1"), bytes);
    EXPECT_EQ(requestsStartingWith("PUT", "/parts/"), 0u);
    EXPECT_EQ(requestsStartingWith("POST", "/api/v2/bucket/bucket-1/file/file-1/upload/multipart/complete"), 1u);
}

// The engine may prepare a file before its preparation task ran; the file still finds its local file.
TEST_F(UploadFileTest, FileIsPreparedBeforeItsTaskRan)
{
    m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(1);
    Poco::Event release;
    struct Blocker : bm_transfers::CTrasfersAsyncTasksExecutor::IAsyncTask
    {
        Poco::Event* event;
        bm_transfers::dt_error exec(bm_transfers::CTrasfersAsyncTasksExecutor::CTaskParamsHolder&) override
        {
            event->wait();
            return 0;
        }
    } blocker;
    blocker.event = &release;
    Poco::SharedPtr<bm_transfers::TaskEndNotification> blocked = m_executor->enqueue(&blocker, nullptr, {}, false);
    makeGroup(1000);
    const std::string bytes = patternBytes(2500);
    queue(describe("file-1", writeFile("a.bin", bytes)));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    release.set();
    ASSERT_TRUE(blocked->endEvent.tryWait(30000));
    ASSERT_FALSE(file.isNull());
    runChannels(*file);
    ASSERT_TRUE(m_subscriber.waitForStatus("file-1", FS::FILE_STATUS_COMPLETED));
    EXPECT_EQ(storedBytes("file-1"), bytes);
}

// The service's FileStatusException in reply to the details call takes the file out of the queue.
TEST_F(UploadFileTest, FileStatusExceptionDequeuesTheFile)
{
    fake_service::FileRecord record;
    record.bucketId = kBucketId;
    record.fileId = "file-1";
    record.status = "CANCELLED";
    m_service.state().addFile(record);
    makeGroup(4096);
    queue(describe("file-1", writeFile("a.bin", patternBytes(100))));
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return !m_engine.dequeuesSeen().empty(); }));
    EXPECT_EQ(m_engine.dequeuesSeen(), std::vector<std::string>{"file-1"});
    EXPECT_NE(logText().find("File status exception detected, file be removed from the queue and DB"),
              std::string::npos);
}

// A channel waiting for upload details stops waiting when the file is cancelled, even though the
// preparation task it waits for never runs; and follows a task that replaced the one it waited for.
TEST_F(UploadFileTest, ChannelWaitForDetailsEndsWhenThePreparationCannotEnd)
{
    // The executor's only worker is kept busy, so the file's preparation stays queued.
    m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(1);
    Poco::Event release;
    struct Blocker : bm_transfers::CTrasfersAsyncTasksExecutor::IAsyncTask
    {
        Poco::Event* event;
        bm_transfers::dt_error exec(bm_transfers::CTrasfersAsyncTasksExecutor::CTaskParamsHolder&) override
        {
            event->wait();
            return 0;
        }
    } blocker;
    blocker.event = &release;
    m_executor->enqueue(&blocker, nullptr, {}, false);

    makeGroup(4096);
    CUploadManager::FileDesc desc = describe("file-1", writeFile("a.bin", patternBytes(100)));
    bm_transfers::CUploadFileSinglePart file(desc, m_group.get(), m_executor, 0);
    file.onAfterCreated(false);

    // Replaced: the wait follows the new task and ends with its result.
    auto replaced = std::async(std::launch::async, [&] {
        std::string url;
        bm_transfers::CUploadFileBase::Headers headers;
        std::vector<unsigned char> md5;
        const bm_transfers::dt_error code = file.refreshUploadDetails(url, headers, md5);
        return std::make_pair(code, md5.size());
    });
    file.resetErrorState();
    EXPECT_EQ(replaced.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set();
    ASSERT_EQ(replaced.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(replaced.get(), std::make_pair(bm_transfers::dt_error(0), std::size_t(16)));

    // Cancelled while its task waits behind another: the wait ends at once with 6.
    Poco::Event again;
    blocker.event = &again;
    Poco::SharedPtr<bm_transfers::TaskEndNotification> blocked = m_executor->enqueue(&blocker, nullptr, {}, false);
    file.resetErrorState();
    auto cancelled = std::async(std::launch::async, [&] {
        std::string url;
        bm_transfers::CUploadFileBase::Headers headers;
        std::vector<unsigned char> md5;
        return file.refreshUploadDetails(url, headers, md5);
    });
    file.preCancel();
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), bm_transfers::DT_ERR_CANCELED);
    again.set();
    ASSERT_TRUE(blocked->endEvent.tryWait(30000));
}

// Cancelling a single-part upload in flight tells the service "CANCELLED" with the bytes sent so far.
TEST_F(UploadFileTest, CancelReportsCancelledToTheService)
{
    makeGroup(1 << 20);
    queue(describe("file-1", writeFile("a.bin", patternBytes(200000))));
    Poco::SharedPtr<bm_transfers::IUploadFile> file = m_group->popFileForUpload();
    ASSERT_FALSE(file.isNull());
    std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>> channels;
    file->getChannelsToTransfer(channels);
    ASSERT_EQ(channels.size(), 1u);
    // Slow enough that the cancel comes while the body is on its way.
    channels.front()->setMaxRetries(1);
    channels.front()->setMaxTransferSpeed(2000);
    channels.front()->start();
    FileState moving;
    ASSERT_TRUE(bremmel_test::waitUntil([&] {
        file->getFileState(moving);
        return moving.bytesTransferred > 0;
    }));
    channels.front()->cancel();
    ASSERT_TRUE(bremmel_test::waitUntil([&] {
        auto record = m_service.state().file(kBucketId, "file-1");
        return record && !record->statusReports.empty();
    }));
    auto record = m_service.state().file(kBucketId, "file-1");
    EXPECT_EQ(record->statusReports.front().first, "CANCELLED");
    EXPECT_GT(record->statusReports.front().second, 0u);
    EXPECT_TRUE(storedBytes("file-1") == "<none>");
}

} // namespace
} // namespace upload_test
