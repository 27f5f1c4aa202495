/*
 * Drives the download manager against a service double living in the test process, and checks the
 * files on disk, the log and the sleep counter. The fixture starts the service, points the global
 * REST end point at it and stores two objects, "whole" and "parts". Tests create a group with the
 * same bucket id and token, queue descriptions of those objects and wait on the recorder, which
 * the manager feeds with state changes. Waiting for a status works only after the recorder has
 * subscribed and the manager has been started.
 */
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Startup/CSleepPreventerCounterProxy.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Store/StoreFixture.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceState.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

using namespace bm_transfers;
using FS = CTransferManagerBase;

namespace
{

// Group and file states as the application receives them.
class Recorder : public CDownloadManager::ICallback
{
public:
    void onGroupStateChanged(CDownloadManager::GroupState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // States are appended rather than overwritten, so a status that was soon followed by
        // another can still be found by a later wait.
        m_groups[state.id].push_back(state);
        m_changed.notify_all();
    }
    void onFileStateChanged(CTransferManagerBase::FileState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the last state of a file is kept, and nobody is woken, because the one wait in this
        // class looks at groups.
        m_files[state.fileId] = state;
    }
    bool waitForGroupStatus(int id, std::uint32_t status, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first sleep, so a status that arrived before the call
        // counts at once. The lookup runs under the lock and creates an empty list for an id not
        // seen yet, which simply reads as "not there".
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const auto& s : m_groups[static_cast<std::uint32_t>(id)])
            {
                if (s.status == status)
                    return true;
            }
            return false;
        });
    }
    std::vector<CDownloadManager::GroupState> groupStates(int id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is copied while the lock is held, so the caller can read it while further
        // states arrive.
        return m_groups[static_cast<std::uint32_t>(id)];
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_groups.clear();
        m_files.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint32_t, std::vector<CDownloadManager::GroupState>> m_groups;
    std::map<std::string, CTransferManagerBase::FileState> m_files;
};

// Makes repeatable content from a linear congruential generator whose unsigned arithmetic wraps
// modulo 2^32. Seed 1 starts x at 2654448106; seed 2 gives 5308883867, which wraps to 1013916571,
// so the two objects differ and a mix-up between them would show.
std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // few steps.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

class DownloadManagerTest : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        auto* config = CBmTransfersGlobalConfig::getInstance();
        config->setProxyServerCheckEnabled(false);
        CLogger::getInstance()->setVerbose(true);
        // A failed assertion here ends SetUp, and the test body is then not run.
        ASSERT_TRUE(CSingleton<CCurlInitializer>::getInstance()->initialize());
        m_service.start();
        fake_service::Bucket bucket;
        bucket.id = "bucket-1";
        bucket.token = "secret-token-1";
        m_service.state().addBucket(bucket);
        config->setRestEndPointUrl(m_service.baseUrl());
        m_whole = patternBytes(300000, 1);
        m_parts = patternBytes(250000, 2);
        m_service.state().putObject("bucket-1", "whole", m_whole);
        m_service.state().putObject("bucket-1", "parts", m_parts, 100000);
        Poco::File(location()).createDirectories();
    }
    void TearDown() override
    {
        m_service.stop();
        StoreFixture::TearDown();
    }

    std::string location() const { return m_dir.path() + "/Downloads"; }

    static CDownloadManager::FileDownloadDetails file(const std::string& id, const std::string& path, std::size_t size,
                                                      const std::string& md5)
    {
        CDownloadManager::FileDownloadDetails d;
        d.id = id;
        d.path = path;
        d.size = size;
        d.md5Digest = md5;
        d.modified = 1700000000000ULL;
        // The log checks search for pieces of this URL, so its text and those searches must change
        // together. It does not lead to the service double, so a completed download shows that the
        // bytes were fetched by another address.
        d.url = "http://127.0.0.1:1/never-used?signature=do-not-log";
        d.expires = 1;
        return d;
    }
    std::vector<CDownloadManager::FileDownloadDetails> bothFiles()
    {
        // The digest is the entity tag the service holds for the object. The lookup result is
        // dereferenced unchecked, so both objects must already have been stored, as SetUp does.
        return {file("whole", "a/whole.bin", m_whole.size(), m_service.state().object("bucket-1", "whole")->eTag),
                file("parts", "parts.bin", m_parts.size(), m_service.state().object("bucket-1", "parts")->eTag)};
    }
    int createGroup(CDownloadManager& manager, std::shared_ptr<std::map<std::string, std::string>> params = nullptr)
    {
        transfer_defs::BucketInfo bucket;
        bucket.bucketId = "bucket-1";
        bucket.token = "secret-token-1";
        // The name given here becomes the folder below the download location, which is where the
        // first test looks for its files.
        return manager.createGroup(std::move(bucket), location(), "Shared files", params);
    }

    fake_service::FakeService m_service;
    Recorder m_recorder;
    std::string m_whole;
    std::string m_parts;
};

} // namespace

// A group created and filled through the manager downloads into its own folder and completes; the
// token and the signed URLs never reach the log.
TEST_F(DownloadManagerTest, GroupDownloadsIntoItsFolderAndCompletes)
{
    {
        // The inner scope destroys the manager before the log is read, so lines written during
        // shutdown and destruction are searched too.
        CDownloadManager manager;
        manager.subscribeToEvents(&m_recorder);
        manager.startup();
        auto params = std::make_shared<std::map<std::string, std::string>>();
        (*params)["AUTO_DOWNLOAD"] = "1";
        const int id = createGroup(manager, params);
        ASSERT_EQ(id, 0);
        // Comparing shared pointers compares addresses: the manager must hand back the very map it
        // was given, not an equal copy.
        EXPECT_EQ(manager.getGroupInfo(id), params);
        EXPECT_FALSE(manager.getGroupInfo(7));
        CDownloadManager::GroupState unknown;
        EXPECT_EQ(manager.getGroupState(7, unknown), 1u);

        auto files = bothFiles();
        manager.queueFiles(id, files);
        ASSERT_TRUE(m_recorder.waitForGroupStatus(id, FS::GROUP_STATUS_COMPLETED));
        const std::string folder = location() + "/Shared files";
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 raw bytes.
        EXPECT_TRUE(bremmel_test::readFile(folder + "/a/whole.bin") == m_whole);
        EXPECT_TRUE(bremmel_test::readFile(folder + "/parts.bin") == m_parts);
        EXPECT_EQ(m_recorder.groupStates(id).back().downloadPath, folder);
        manager.shutdown();
    }
    const std::string log = logText();
    EXPECT_EQ(log.find("secret-token-1"), std::string::npos);
    EXPECT_EQ(log.find("signature="), std::string::npos);
    EXPECT_NE(log.find("Created group with id: 0. Bucket id: bucket-1"), std::string::npos);
}

// Files queued before a restart are restored with their group and downloaded after the next start.
TEST_F(DownloadManagerTest, QueuedFilesResumeAfterRestart)
{
    std::string folder;
    {
        // This manager is never started, so the files are still waiting when it is destroyed and
        // the second manager has the whole download to do.
        CDownloadManager manager;
        const int id = createGroup(manager);
        ASSERT_EQ(id, 0);
        auto files = bothFiles();
        manager.queueFiles(id, files);
        CDownloadManager::GroupState state;
        ASSERT_EQ(manager.getGroupState(id, state), 0u);
        folder = state.downloadPath;
    }
    CDownloadManager manager;
    manager.subscribeToEvents(&m_recorder);
    // The group is counted before startup, so restoring it does not depend on the engine running.
    EXPECT_EQ(manager.getGroupsCount(), 1u);
    manager.startup();
    ASSERT_TRUE(m_recorder.waitForGroupStatus(0, FS::GROUP_STATUS_COMPLETED));
    EXPECT_TRUE(bremmel_test::readFile(folder + "/a/whole.bin") == m_whole);
    EXPECT_TRUE(bremmel_test::readFile(folder + "/parts.bin") == m_parts);
    manager.shutdown();
}

TEST_F(DownloadManagerTest, ConfigurationAndDequeueLog)
{
    CDownloadManager manager;
    CTransferManagerBase::Configuration config;
    config.minMultipartSize = 0;
    config.maxConcurrentTransfers = 0;
    EXPECT_EQ(manager.setConfiguration(config), 0u);
    // A size of 0 is accepted but reads back as 50 * 1024 * 1024 = 52428800.
    EXPECT_EQ(manager.getConfiguration().minMultipartSize, 52428800u);

    const int id = createGroup(manager);
    auto files = bothFiles();
    // These files were never queued and the manager was never started; the request is still logged
    // with their ids, but without their URLs.
    manager.dequeueFiles(id, files);
    const std::string log = logText();
    EXPECT_NE(log.find("\tFile id: whole"), std::string::npos);
    EXPECT_NE(log.find("\tFile id: parts"), std::string::npos);
    EXPECT_EQ(log.find("never-used"), std::string::npos);
}

// While the engine transfers, the manager is one reason to keep the system awake; turning the setting
// off while it transfers gives that reason back.
TEST_F(DownloadManagerTest, SleepPreventionFollowsTransfersAndTheSetting)
{
    CSleepPreventerCounterProxy* counter = CSingleton<CSleepPreventerCounterProxy>::getInstance();
    ASSERT_NE(counter, nullptr);
    // The counter is shared by the whole process, so the test compares with its value at the start
    // instead of with 0.
    const int before = counter->getCount();
    fake_service::Fault slow;
    slow.delayMs = 60000;
    // Holding back the answer for "whole" keeps the transfer active while the setting is changed.
    m_service.setFault("GET", "/objects/bucket-1/whole", slow);

    CDownloadManager manager;
    manager.subscribeToEvents(&m_recorder);
    manager.startup();
    const int id = createGroup(manager);
    auto files = bothFiles();
    // Only the first entry, "whole", is kept; "parts" has no delay set on it.
    files.resize(1);
    manager.queueFiles(id, files);
    EXPECT_TRUE(bremmel_test::waitUntil([&] { return counter->getCount() == before + 1; }));

    CTransferManagerBase::Configuration config = manager.getConfiguration();
    config.preventSleep = false;
    manager.setConfiguration(config);
    // There is no wait here: the count must be back by the time setConfiguration returns.
    EXPECT_EQ(counter->getCount(), before);
    manager.cancelGroup(id);
    // The held answer is let go before the shutdown, so that nothing has to sit out the 60
    // seconds.
    m_service.releaseDelays();
    manager.shutdown();
    // The count was already given back above; a second return at shutdown would leave it one below
    // the starting value.
    EXPECT_EQ(counter->getCount(), before);
}
