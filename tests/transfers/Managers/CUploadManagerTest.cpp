/*
 * Drives the upload manager through whole group lifetimes against the service double and checks
 * what the service stored, what was logged and how the sleep counter moved. Tests build the
 * manager through a helper that sets the multi-part minimum and subscribes the recorder, then
 * create a group, queue files written to disk and start the engine. Throttling keeps transfers
 * running long enough to pause, cancel or reconfigure them. The recorder is called with state
 * changes while the test polls it, so its lists are kept under a mutex.
 */
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Startup/CSleepPreventerCounterProxy.h"
#include "tests/transfers/Uploads/UploadTestSupport.h"

#include <stdexcept>

namespace upload_test
{
namespace
{

using FS = CTransferManagerBase;
using GroupState = CUploadManager::GroupState;

// Group and file states as the application would receive them.
class ManagerSubscriber : public CUploadManager::ICallback
{
public:
    // An optional hook that a test can use to act, or to throw, inside the manager's call to its
    // subscriber.
    std::function<void(GroupState&)> onGroup;

    void onGroupStateChanged(GroupState& state) override
    {
        // The hook runs before the mutex is taken, so it may query this object without blocking
        // itself. If it throws, the state is not recorded.
        if (onGroup)
            onGroup(state);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groups.push_back(state);
    }
    void onFileStateChanged(FileState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.push_back(state);
    }
    bool sawFileBytes(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Searches the whole history, so progress still counts after later states for the same
        // file have arrived.
        return std::any_of(m_files.begin(), m_files.end(),
                           [&](const FileState& s) { return s.fileId == uid && s.bytesTransferred > 0; });
    }
    bool sawGroup(std::uint32_t status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_groups.begin(), m_groups.end(), [&](const GroupState& s) { return s.status == status; });
    }

private:
    std::mutex m_mutex;
    std::vector<GroupState> m_groups;
    std::vector<FileState> m_files;
};

class UploadManagerTest : public UploadFileTest
{
protected:
    // The subscriber is removed before the shutdown, so states sent while stopping no longer reach
    // it. The manager must also be reset here: m_events is declared after m_manager and would
    // otherwise be destroyed first, leaving the manager with a dangling subscriber.
    void TearDown() override
    {
        if (m_manager)
        {
            m_manager->subscribeToEvents(nullptr);
            m_manager->shutdown();
        }
        m_manager.reset();
        UploadFileTest::TearDown();
    }

    void makeManager(std::uint64_t minMultipart = 1000)
    {
        m_manager.reset(new CUploadManager());
        // Starting from the current configuration changes the multi-part minimum and leaves the
        // other settings as they are.
        CUploadManager::Configuration configuration = m_manager->getConfiguration();
        configuration.minMultipartSize = minMultipart;
        // A failed assertion in a helper leaves only the helper: the test would go on with a
        // manager that has no subscriber.
        ASSERT_EQ(m_manager->setConfiguration(configuration), 0u);
        m_manager->subscribeToEvents(&m_events);
    }

    int createGroup()
    {
        bm_transfers::transfer_defs::BucketInfo bucket;
        bucket.bucketId = kBucketId;
        bucket.token = kToken;
        return m_manager->createGroup(std::move(bucket));
    }

    std::unique_ptr<CUploadManager> m_manager;
    ManagerSubscriber m_events;
};

// Ids that name no group: the neutral answers, and a warning naming the operation where there is one.
TEST_F(UploadManagerTest, UnknownGroupIdsGetNeutralAnswers)
{
    makeManager();
    GroupState state;
    EXPECT_EQ(m_manager->getGroupState(42, state), 1);
    EXPECT_FALSE(m_manager->isQueueMarked(42));
    // This lookup answers -1 because 0 is a valid id: the first group created gets it.
    EXPECT_EQ(m_manager->findGroupByBucketId("no-such-bucket"), -1);
    m_manager->pauseGroup(42);
    m_manager->cancelGroup(42);
    std::vector<CUploadManager::FileDesc> none;
    m_manager->queueFiles(42, none);
    const std::string log = logText();
    EXPECT_NE(log.find("pauseGroup: Unable to find group with id 42"), std::string::npos);
    EXPECT_NE(log.find("cancelGroup: Unable to find group with id 42"), std::string::npos);
    EXPECT_NE(log.find("queueFiles: Unable to find group with id 42"), std::string::npos);
    // Asking for the state of an unknown group is answered by the return value 1 alone; no warning
    // is written.
    EXPECT_EQ(log.find("getGroupState"), std::string::npos);
    EXPECT_EQ(m_manager->getGroupsCount(), 0u);
}

// From createGroup to a completed group: every file reaches the service whole; the token is never
// written to the log.
TEST_F(UploadManagerTest, GroupOfFilesCompletes)
{
    // The minimum of 1000 lies between the two file sizes, 300 and 3500, so the group has one file
    // on each side of it.
    makeManager(1000);
    const int id = createGroup();
    ASSERT_EQ(id, 0);
    const std::string small = patternBytes(300, 1);
    const std::string large = patternBytes(3500, 2);
    std::vector<CUploadManager::FileDesc> files{describe("small", writeFile("small", small)),
                                                describe("large", writeFile("large", large))};
    m_manager->queueFiles(id, files);
    m_manager->startup();
    // The queue is marked after startup here and before it in the pause test; the group has to
    // complete in either order.
    m_manager->markQueue(id);
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return m_events.sawGroup(FS::GROUP_STATUS_COMPLETED); },
                                        std::chrono::milliseconds(60000)));
    EXPECT_EQ(storedBytes("small"), small);
    EXPECT_EQ(storedBytes("large"), large);
    EXPECT_EQ(logText().find(kToken), std::string::npos);
}

// Pause and resume of a group in flight finish the upload; a cancel ends it on the service.
TEST_F(UploadManagerTest, PauseResumeAndCancelInFlight)
{
    // 1 << 20 is 1048576, so the 60000-byte files stay well below the multi-part minimum.
    makeManager(1 << 20);
    CUploadManager::Configuration configuration = m_manager->getConfiguration();
    // At 20000 bytes a second, 60000 bytes need about three seconds, which leaves time to pause
    // while the upload is still running.
    configuration.throttleBytesPerSecond = 20000;
    m_manager->setConfiguration(configuration);
    const int id = createGroup();
    const std::string bytes = patternBytes(60000);
    std::vector<CUploadManager::FileDesc> files{describe("file-1", writeFile("a.bin", bytes))};
    m_manager->queueFiles(id, files);
    m_manager->markQueue(id);
    m_manager->startup();
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return m_manager->hasActiveTransfers(); }));
    m_manager->pauseGroup(id);
    GroupState state;
    ASSERT_EQ(m_manager->getGroupState(id, state), 0);
    EXPECT_TRUE(state.paused);
    // The throttle is changed while the group is paused, so the resumed upload is no longer slowed
    // to the old rate.
    configuration.throttleBytesPerSecond = 0;
    m_manager->setConfiguration(configuration);
    m_manager->resumeGroup(id);
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return m_events.sawGroup(FS::GROUP_STATUS_COMPLETED); },
                                        std::chrono::milliseconds(60000)));
    // Comparing the stored bytes shows that the interruption neither lost nor repeated a part of
    // the file.
    EXPECT_EQ(storedBytes("file-1"), bytes);

    // At 5000 bytes a second the second file would take about twelve seconds, so the cancel
    // arrives long before its end.
    configuration.throttleBytesPerSecond = 5000;
    m_manager->setConfiguration(configuration);
    const int second = createGroup();
    std::vector<CUploadManager::FileDesc> more{describe("file-2", writeFile("b.bin", patternBytes(60000, 3)))};
    m_manager->queueFiles(second, more);
    // The body is on its way (throttled) when the cancel comes.
    ASSERT_TRUE(bremmel_test::waitUntil([&] {
        // Either sign will do: the service has recorded the request, or the manager has reported
        // bytes sent. Waiting for one of them makes sure a running upload is cancelled and not one
        // still queued.
        return !m_service.recorder().requestsTo("/upload/bucket-1/file-2").empty() || m_events.sawFileBytes("file-2");
    }));
    m_manager->cancelGroup(second);
    ASSERT_TRUE(bremmel_test::waitUntil([&] {
        // The record may not exist yet, so it is tested before its status is read; the wait then
        // simply goes on.
        auto record = m_service.state().file(kBucketId, "file-2");
        return record && record->status == "CANCELLED";
    }));
    EXPECT_EQ(storedBytes("file-2"), "<none>");
}

// Turning sleep prevention off while transfers run gives this manager's count back: the process-wide
// counter returns to where it was.
TEST_F(UploadManagerTest, SwitchingPreventSleepWhileTransferringKeepsTheCounterBalanced)
{
    auto* counter = bm_transfers::CSingleton<bm_transfers::CSleepPreventerCounterProxy>::getInstance();
    ASSERT_NE(counter, nullptr);
    // Other users of the process-wide counter may already have raised it, so the checks are
    // relative to this value.
    const int before = counter->getCount();
    makeManager(1 << 20);
    CUploadManager::Configuration configuration = m_manager->getConfiguration();
    // 60000 bytes at this rate last about twelve seconds, so the transfer is still active during
    // both switches of the setting.
    configuration.throttleBytesPerSecond = 5000;
    m_manager->setConfiguration(configuration);
    const int id = createGroup();
    std::vector<CUploadManager::FileDesc> files{describe("file-1", writeFile("a.bin", patternBytes(60000)))};
    m_manager->queueFiles(id, files);
    m_manager->startup();
    // The count rises from the engine's side some time after startup, so it is polled; the two
    // checks after setConfiguration expect the change to be complete on return.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return counter->getCount() == before + 1; }));
    configuration.preventSleep = false;
    m_manager->setConfiguration(configuration);
    EXPECT_EQ(counter->getCount(), before);
    configuration.preventSleep = true;
    m_manager->setConfiguration(configuration);
    // Switching the setting back on during the same transfer must take the count again, without
    // waiting for a new transfer to begin.
    EXPECT_EQ(counter->getCount(), before + 1);
    m_manager->cancelGroup(id);
    m_manager->shutdown();
    // One count is held at this point, so ending the transfer has to give back exactly one; a
    // repeated or forgotten return would leave the counter off its starting value.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return counter->getCount() == before; }));
}

// A failure inside an operation is logged with the method's name and answered neutrally; the manager
// goes on working.
TEST_F(UploadManagerTest, FailureInsideAnOperationIsLoggedAndAnsweredNeutrally)
{
    makeManager();
    const int id = createGroup();
    // The exception starts in the subscriber and passes through the manager's own code, so it
    // stands for a failure in the middle of queueFiles.
    m_events.onGroup = [](GroupState&) { throw std::runtime_error("subscriber failed"); };
    std::vector<CUploadManager::FileDesc> files{describe("file-1", writeFile("a.bin", patternBytes(10)))};
    // The call must return normally: an exception that escaped it would end the test here. The log
    // is read straight afterwards, so the failure must be written before the return.
    m_manager->queueFiles(id, files);
    EXPECT_NE(logText().find("Exception when executing method queueFiles: subscriber failed"), std::string::npos);
    // Clearing the hook lets later group states through to the recorder again.
    m_events.onGroup = nullptr;
    GroupState state;
    // The group must still be found after the failure, which shows that the manager's data stayed
    // usable.
    EXPECT_EQ(m_manager->getGroupState(id, state), 0);
}

// Settings: a minimum multi-part size of 0 is stored as the default.
TEST_F(UploadManagerTest, ZeroMinimumMultipartSizeStoresTheDefault)
{
    makeManager();
    CUploadManager::Configuration configuration = m_manager->getConfiguration();
    configuration.minMultipartSize = 0;
    // Zero is not refused: the call reports success and the default takes its place, which the
    // next line reads back as 50 * 1024 * 1024 bytes.
    EXPECT_EQ(m_manager->setConfiguration(configuration), 0u);
    EXPECT_EQ(m_manager->getConfiguration().minMultipartSize, 52428800u);
}

} // namespace
} // namespace upload_test
