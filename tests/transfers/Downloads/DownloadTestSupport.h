/*
 * Runs a real download group against a service double inside the test process. The fixture starts
 * the double, registers a bucket, points the global configuration at it and then builds the group.
 * From there runNext takes a file from the group, starts its channels and waits until the
 * Subscriber has heard how the file ended. The remaining helpers look at the results, such as the
 * requests the double recorded and the modification times on disk. Callbacks and test code share
 * the Subscriber's maps, so these are read and written under its mutex.
 */
#pragma once

#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Downloads/CDownloadFile.h"
#include "bm-transfers/Downloads/CDownloadFileFactory.h"
#include "bm-transfers/Downloads/CDownloadPathChooser.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Store/StoreFixture.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceState.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace download_test
{

using bm_transfers::CTransferManagerBase;

// What a download group reported: each file's last state and the sequence of file statuses.
class Subscriber : public bm_transfers::CDownloadManager::ICallback
{
public:
    void onGroupStateChanged(bm_transfers::CDownloadManager::GroupState&) override {}
    void onFileStateChanged(CTransferManagerBase::FileState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The latest state is kept whatever its status, but just the statuses other than
        // TRANSFERRING go into m_final; a non-empty list there is what waitForEnd waits for.
        m_last[state.fileId] = state;
        if (state.status != CTransferManagerBase::FILE_STATUS_TRANSFERRING)
            m_final[state.fileId].push_back(state.status);
        m_changed.notify_all();
    }
    // Waits for a status other than TRANSFERRING of that file; answers it (TRANSFERRING when none came).
    std::uint32_t waitForEnd(const std::string& fileId, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before the first wait, so an end reported earlier is not
        // missed. It also means that a second run of the same file id returns at once with the
        // status already stored.
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_final[fileId].empty(); });
        return m_final[fileId].empty() ? CTransferManagerBase::FILE_STATUS_TRANSFERRING : m_final[fileId].back();
    }
    CTransferManagerBase::FileState last(const std::string& fileId)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy, so the caller can read it without the lock; an id never reported gives a
        // default FileState.
        return m_last[fileId];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, CTransferManagerBase::FileState> m_last;
    std::map<std::string, std::vector<std::uint32_t>> m_final;
};

// A store, the library log, the service double as REST end point with bucket "bucket-1", a task
// executor, and a real download group whose folder is chosen inside a private download location.
class DownloadTest : public bremmel_store_test::StoreFixture
{
protected:
    static constexpr const char* kBucket = "bucket-1";
    static constexpr const char* kToken = "token-1";

    void SetUp() override
    {
        StoreFixture::SetUp();
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        config->setProxyServerCheckEnabled(false);
        bm_transfers::CLogger::getInstance()->setVerbose(true);
        ASSERT_TRUE(bm_transfers::CSingleton<bm_transfers::CCurlInitializer>::getInstance()->initialize());
        // The double runs and knows the bucket before its address goes into the configuration and
        // before the group is built.
        m_service.start();
        fake_service::Bucket bucket;
        bucket.id = kBucket;
        bucket.token = kToken;
        m_service.state().addBucket(bucket);
        config->setRestEndPointUrl(m_service.baseUrl());
        m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(2);
        Poco::File(location()).createDirectories();
        m_group.reset(newGroup(1, true, location()));
        ASSERT_TRUE(m_group);
        // The group gets the parent location and chooses its own folder inside it, so the tests
        // must ask for the result.
        m_folder = m_group->getDownloadFolder();
    }

    void TearDown() override
    {
        // Takes things down from user to used: channels first, then the group, the executor and at
        // last the service they talk to.
        for (auto& channel : m_channels)
            channel->cancel();
        m_channels.clear();
        m_group.reset();
        m_executor.reset();
        m_service.stop();
        StoreFixture::TearDown();
    }

    std::string location() const { return m_dir.path() + "/Downloads"; }

    // The caller owns the returned group. Groups built here share the executor and the subscriber,
    // so two groups that report the same file id write to the same entries.
    bm_transfers::CDownloadGroup* newGroup(int id, bool isNew, const std::string& path)
    {
        bm_transfers::DownloadGroupInitParams params;
        params.bucketInfo.bucketId = kBucket;
        params.bucketInfo.token = kToken;
        params.groupId = id;
        params.subscriber = static_cast<bm_transfers::CDownloadManager::ICallback*>(&m_subscriber);
        params.isNew = isNew;
        params.taskExecutor = m_executor;
        params.downloadPath = path;
        params.summary = "Shared files";
        // Read when a group is built: changing m_partSize in a test body does not affect the group
        // from SetUp, just those created afterwards.
        params.minMultipartSize = m_partSize;
        params.fileFactory = std::make_shared<bm_transfers::CDownloadFileFactory>();
        params.pathChooser = std::make_shared<bm_transfers::CDownloadPathChooser>();
        return new bm_transfers::CDownloadGroup(params);
    }

    // The details the page would hand over for an object stored on the double.
    bm_transfers::CDownloadManager::FileDownloadDetails details(const std::string& id, const std::string& path)
    {
        bm_transfers::CDownloadManager::FileDownloadDetails d;
        d.id = id;
        d.path = path;
        const auto object = m_service.state().object(kBucket, id);
        // For an object the double does not hold, size and digest keep their defaults, so a test
        // can also describe a missing file.
        if (object)
        {
            d.size = object->bytes.size();
            d.md5Digest = object->eTag;
        }
        d.modified = 1700000000000ULL;
        return d;
    }

    // What the download engine does with the group's next file: prepares it, runs its channels to
    // their end. Answers the file's final status as the group reported it.
    std::uint32_t runNext(const std::string& id)
    {
        Poco::SharedPtr<bm_transfers::CDownloadFile> file = m_group->popFileForTransfer();
        // With no file to hand out, no channel starts, and the wait below still picks up a status
        // the group reported by itself.
        if (!file.isNull())
            startChannels(*file);
        const std::uint32_t status = m_subscriber.waitForEnd(id);
        // The end can be reported while a channel is still winding down, so the channels are
        // awaited before the test looks at the results.
        joinChannels();
        return status;
    }
    void startChannels(bm_transfers::CDownloadFile& file)
    {
        std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>> channels;
        file.getChannelsToTransfer(channels);
        for (auto& channel : channels)
        {
            channel->setMaxRetries(2);
            // Keeps a reference beyond this local list, so that joinChannels and TearDown can
            // still reach the channel.
            m_channels.push_back(channel);
            EXPECT_EQ(channel->start(), 0);
        }
    }
    void joinChannels()
    {
        // Channels of earlier runs stay in the list until TearDown; being stopped, they pass at
        // once.
        for (auto& channel : m_channels)
            EXPECT_TRUE(bremmel_test::waitUntil([&] { return !channel->isStarted(); }));
    }

    // The Range headers of the GETs the object's URL received, "" for a GET of the whole object.
    std::vector<std::string> rangesFetched(const std::string& id)
    {
        std::vector<std::string> ranges;
        for (const auto& request : m_service.recorder().requestsTo(std::string("/objects/") + kBucket + "/" + id))
            ranges.push_back(request.header("Range"));
        // Parallel channels send their requests in no fixed order, so the list is sorted to be
        // comparable. The order is that of text: "bytes=1000000-" comes before "bytes=200000-".
        // Repeated ranges stay in the list.
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }
    std::size_t detailsCalls(const std::string& id)
    {
        return m_service.recorder()
            .requestsTo(std::string("/api/v2/bucket/") + kBucket + "/file/" + id + "/download")
            .size();
    }

    static std::int64_t mtimeSeconds(const std::string& path)
    {
        // Poco counts in microseconds; the division drops the fraction, so 1700000000500000 gives
        // 1700000000.
        return Poco::File(path).getLastModified().epochMicroseconds() / 1000000;
    }
    static void setMtimeSeconds(const std::string& path, std::int64_t seconds)
    {
        Poco::File(path).setLastModified(Poco::Timestamp(seconds * 1000000));
    }

    fake_service::FakeService m_service;
    std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor> m_executor;
    Subscriber m_subscriber;
    // Declared after m_subscriber, to which it is given a raw pointer, so it is also destroyed
    // before it.
    std::unique_ptr<bm_transfers::CDownloadGroup> m_group;
    std::string m_folder;
    std::uint64_t m_partSize = 100000;
    std::vector<Poco::SharedPtr<bm_transfers::ITransferChannel>> m_channels;
};

// Bytes that differ from one position to the next, so a shifted or repeated range shows.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of such a generator repeat after a few steps.
        // The unsigned arithmetic wraps by definition, so a seed gives the same bytes on each run.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

} // namespace download_test
