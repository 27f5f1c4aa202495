/*
 * Gives upload tests a real upload group that talks to a fake service, with recorders standing
 * where the engine and the application's callback would be. A test makes a group, writes a file,
 * describes and queues it, then runs the file's channels itself and compares the service's stored
 * bytes, the requests it received and the recorded states. The recorders guard their lists with a
 * mutex and hand out copies or counts, so a test can look while other threads still report.
 * makeGroup has to come before queue, because SetUp leaves the group pointer empty.
 */
#pragma once

#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Engine/IUploadEngineCallback.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Uploads/CUploadFileFactory.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Store/StoreFixture.h"
#include "tools/fake-service/FakeService.h"

#include <Poco/File.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace upload_test
{

using bm_transfers::CTransferManagerBase;
using bm_transfers::CUploadManager;
using FileState = CTransferManagerBase::FileState;

// The requests an upload group posts to its engine, recorded; a cancel also cancels the file's
// channels as the engine would (on a thread of its own, never on the caller's, which may hold locks).
class RecordingEngine : public bm_transfers::IUploadEngineCallback
{
public:
    void requestUploadCancel(std::list<Poco::SharedPtr<bm_transfers::IUploadFile>>& files) override
    {
        // One lock covers the whole batch, so cancelsSeen returns all uids of a request or none of
        // them. Only the uids are kept, in the order of the list; a file cancelled twice appears
        // twice.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& file : files)
        {
            std::string uid;
            file->getUid(uid);
            cancels.push_back(uid);
        }
    }
    void requestUploadPause(std::list<Poco::SharedPtr<bm_transfers::IUploadFile>>&) override {}
    void requestUploadResume(std::list<Poco::SharedPtr<bm_transfers::IUploadFile>>&) override {}
    void requestFileDequeue(int, CUploadManager::FileDesc& file) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dequeues.push_back(file.uid);
    }
    void requestFileAddPaused(Poco::SharedPtr<bm_transfers::IUploadFile>&) override {}
    void requestGroupRemove(bm_transfers::CUploadGroup*) override {}
    void requestGroupMark(bm_transfers::CUploadGroup*) override {}
    void requestFilesInitialize(bm_transfers::CUploadGroup*, std::vector<CUploadManager::FileDesc>&) override {}
    void filesAddedToGroup(bm_transfers::CUploadGroup*) override {}
    void requestGroupResume(bm_transfers::ITransferGroup*, bool) override {}
    // Answering false tells the group that the engine holds no file, whichever file it asks about.
    bool hasFile(bm_transfers::ITransferFile*) override { return false; }

    std::vector<std::string> cancelsSeen()
    {
        // The copy is made before the guard is released, so the caller can walk the result while
        // further cancels are being recorded.
        std::lock_guard<std::mutex> lock(m_mutex);
        return cancels;
    }
    std::vector<std::string> dequeuesSeen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return dequeues;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> cancels;
    std::vector<std::string> dequeues;
};

// The file states the group passes on, in order.
class RecordingSubscriber : public CUploadManager::ICallback
{
public:
    void onGroupStateChanged(CUploadManager::GroupState&) override {}
    void onFileStateChanged(FileState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Every report is kept, not just the latest, so a status that was quickly replaced by the
        // next one can still be found and counted later.
        m_states.push_back(state);
        m_changed.notify_all();
    }
    // Waits for a report of the file with this status; the report, or a default record after the limit.
    bool waitForStatus(const std::string& uid, std::uint32_t status, FileState* out = nullptr,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(60000))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is checked before the first sleep and searches the whole history, so a
        // report that arrived before this call counts at once. To wait for a second report of the
        // same status, use countStatus instead.
        bool found = m_changed.wait_for(lock, limit, [&] {
            return std::any_of(m_states.begin(), m_states.end(),
                               [&](const FileState& s) { return s.fileId == uid && s.status == status; });
        });
        // On a timeout `out` stays untouched. On success it receives the earliest matching report,
        // even when later ones have the same uid and status.
        if (found && out)
            *out = *std::find_if(m_states.begin(), m_states.end(),
                                 [&](const FileState& s) { return s.fileId == uid && s.status == status; });
        return found;
    }
    std::size_t countStatus(const std::string& uid, std::uint32_t status)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_states.begin(), m_states.end(), [&](const FileState& s) {
            return s.fileId == uid && s.status == status;
        }));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FileState> m_states;
};

// A store, the service double as the REST end point with one bucket, libcurl, and an upload group over
// the real file factory with a recording engine and subscriber. Channels are started by the test, as
// the engine would start them.
class UploadFileTest : public bremmel_store_test::StoreFixture
{
protected:
    // The id and token are given both to the service's bucket in SetUp and to the group in
    // makeGroup; the two sides have to agree for requests to match the bucket.
    static constexpr const char* kBucketId = "bucket-1";
    static constexpr const char* kToken = "token-1";

    void SetUp() override
    {
        StoreFixture::SetUp();
        bm_transfers::CDatabase::initialize();
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        config->setProxyServerCheckEnabled(false);
        bm_transfers::CLogger::getInstance()->setVerbose(true);
        // A failure here leaves SetUp at once, and GoogleTest then does not run the test body.
        ASSERT_TRUE(bm_transfers::CSingleton<bm_transfers::CCurlInitializer>::getInstance()->initialize());
        m_service.start();
        fake_service::Bucket bucket;
        bucket.id = kBucketId;
        bucket.token = kToken;
        bucket.created = fake_service::ServiceState::nowMs();
        m_service.state().addBucket(bucket);
        // The configuration is a process-wide singleton, so the old end point is saved before it
        // is replaced and TearDown can put it back for later tests.
        m_oldUrl = config->getRestEndPointUrl();
        config->setRestEndPointUrl(m_service.baseUrl());
        m_executor = std::make_shared<bm_transfers::CTrasfersAsyncTasksExecutor>(2);
    }

    void TearDown() override
    {
        // The group goes first because it was given plain pointers to the recorders and a share of
        // the executor, and it may still need the service and the store. The fixture's own share
        // of the executor follows, then the service, and the store last.
        m_group.reset();
        m_executor.reset();
        m_service.stop();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl(m_oldUrl);
        StoreFixture::TearDown();
    }

    // A new group (or, with restoredId >= 0, the group of that id as a restore rebuilds it).
    void makeGroup(std::uint64_t minMultipartSize, int restoredId = -1)
    {
        bm_transfers::UploadGroupInitParams params;
        params.bucketInfo.bucketId = kBucketId;
        params.bucketInfo.token = kToken;
        // Zero is a valid restored id, so only negative values mean a new group: the default -1
        // gives groupId 0 with isNew true, while 7 gives groupId 7 with isNew false.
        params.groupId = restoredId >= 0 ? restoredId : 0;
        params.isNew = restoredId < 0;
        params.subscriber = static_cast<CUploadManager::ICallback*>(&m_subscriber);
        params.taskExecutor = m_executor;
        params.minMultipartSize = minMultipartSize;
        // The group gets the addresses of fixture members, so it must not outlive the fixture.
        params.engineCallback = &m_engine;
        params.fileFactory = std::make_shared<bm_transfers::CUploadFileFactory>();
        // The shared pointer takes ownership. A second call drops the fixture's hold on the
        // earlier group, which is how a test can replace a group by its restored form.
        m_group = new bm_transfers::CUploadGroup(params);
    }

    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_files.path() + "/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // size and time that describe reads afterwards are therefore those of the complete file.
        // Binary mode keeps the bytes unchanged.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    static CUploadManager::FileDesc describe(const std::string& uid, const std::string& path)
    {
        CUploadManager::FileDesc desc;
        desc.uid = uid;
        desc.fileURL = "file://" + path;
        Poco::File file(path);
        desc.fileSize = file.getSize();
        desc.lastModified = static_cast<std::uint64_t>(file.getLastModified().epochMicroseconds());
        return desc;
    }

    void queue(const CUploadManager::FileDesc& desc)
    {
        std::vector<CUploadManager::FileDesc> files{desc};
        m_group->queueFiles(files);
    }

    // Starts the file's channels that are still to run, at most `window` at a time, as the engine
    // does; waits until each has ended.
    static void runChannels(bm_transfers::IUploadFile& file, std::size_t window = 4, std::uint32_t retries = 3)
    {
        std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>> channels;
        file.getChannelsToTransfer(channels);
        std::vector<Poco::SharedPtr<bm_transfers::ITransferChannel>> running;
        for (auto& channel : channels)
        {
            // Counts the channels started so far that have not ended. With a window of 4 the fifth
            // channel waits until one of the first four is done; a window of 0 could never be met
            // and would run into the time limit. The assertion returns from this helper only, so
            // the calling test goes on unless it checks for a fatal failure.
            ASSERT_TRUE(bremmel_test::waitUntil(
                [&] {
                    return std::count_if(running.begin(), running.end(), [](auto& c) { return c->isStarted(); }) <
                           static_cast<long>(window);
                },
                std::chrono::milliseconds(60000)));
            // The retry limit is set before the start so that it applies from the first attempt.
            channel->setMaxRetries(retries);
            channel->start();
            running.push_back(channel);
        }
        // An ended channel may have succeeded or failed; the test has to check the outcome itself.
        for (auto& channel : running)
            ASSERT_TRUE(
                bremmel_test::waitUntil([&] { return !channel->isStarted(); }, std::chrono::milliseconds(60000)));
    }

    std::string storedBytes(const std::string& uid)
    {
        auto object = m_service.state().object(kBucketId, uid);
        // The marker keeps a missing object apart from a stored object of zero bytes, which gives
        // an empty string.
        return object ? object->bytes : std::string("<none>");
    }

    std::size_t requestsStartingWith(const std::string& method, const std::string& prefix)
    {
        std::size_t n = 0;
        // The conditional applies to the whole `&&` expression, so each request adds 1 or 0. The
        // prefix is compared as plain text: "/a/b" also matches "/a/bc", and a path shorter than
        // the prefix does not match.
        for (const auto& request : m_service.recorder().requests())
            n += request.method == method && request.path().compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }

    fake_service::FakeService m_service;
    std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor> m_executor;
    RecordingEngine m_engine;
    RecordingSubscriber m_subscriber;
    // Declared after the recorders, so it is destroyed before them even if TearDown did not
    // release it.
    Poco::SharedPtr<bm_transfers::CUploadGroup> m_group;
    bremmel_test::TempDir m_files;

private:
    std::string m_oldUrl;
};

// Bytes that differ from one position to the next, so a shifted or repeated range shows.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    // The unsigned arithmetic wraps by definition, so a seed gives the same bytes on every run and
    // platform. The multiplier is odd, hence different seeds start from different values.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly (the lowest one just alternates), so the
        // byte is taken from bits 16 to 23.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

} // namespace upload_test
