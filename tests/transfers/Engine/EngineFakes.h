#pragma once

// Fakes and a fixture for the engine tests: channels the test drives, upload and download file objects
// that own such channels and know their group, and real groups over the real store.

#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Engine/CDownloadEngine.h"
#include "bm-transfers/Engine/CUploadEngine.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Groups/CDownloadGroupManager.h"
#include "bm-transfers/Groups/CGroupManager.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Groups/GroupTestSupport.h"

#include <Poco/Delegate.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bremmel_engine_fakes
{

using bm_transfers::ITransferChannel;
using ChannelPtr = Poco::SharedPtr<ITransferChannel>;
using ChannelList = std::list<ChannelPtr>;

// A channel without a thread: it answers the engine at once and reports what the test tells it to.
class FakeChannel : public ITransferChannel
{
public:
    explicit FakeChannel(bm_transfers::ITransferFile* parent, std::string name)
        : m_parent(parent), name(std::move(name))
    {}

    void setMaxRetries(std::uint32_t n) override { retries = n; }
    void setMaxTransferSpeed(std::uint32_t bytesPerSecond) override { speed = bytesPerSecond; }
    void setTimeouts(const bm_transfers::transfer_defs::TransferTimeouts& t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timeouts = t;
    }
    void setUrl(const std::string&) override {}
    void setFilePath(const std::string&) override {}
    int start() override
    {
        ++starts;
        if (throwOnStart)
            throw std::runtime_error("no thread for the channel");
        if (startResult != 0)
            return startResult;
        running = true;
        return 0;
    }
    void cancel() override
    {
        ++cancels;
        running = false;
    }
    bool isStarted() override { return running; }
    void stopAsync(const std::function<void(bool)>& callback) override
    {
        ++stopRequests;
        if (holdStop)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heldStop = callback;
            return;
        }
        running = false;
        callback(stopAsAsked);
    }
    void pause() override
    {
        ++pauses;
        paused = true;
    }
    void resume() override { paused = false; }
    bool isPaused() override { return paused; }
    std::uint64_t getOffset() override { return 0; }
    bm_transfers::ITransferFile* getParent() override { return m_parent; }
    void setParent(bm_transfers::ITransferFile* parent) override { m_parent = parent; }
    void releaseLastReference() override { delete this; }

    // The channel's thread reports a state; completion and errors end the run.
    void report(State state)
    {
        if (state == STATE_COMPLETED || state == STATE_ERROR)
            running = false;
        StateEventData data;
        data.state = state;
        stateEvent.notify(static_cast<ITransferChannel*>(this), data);
    }
    // A stop the test held back ends now.
    void answerHeldStop(bool asAsked)
    {
        std::function<void(bool)> callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback.swap(m_heldStop);
        }
        running = false;
        if (callback)
            callback(asAsked);
    }
    bm_transfers::transfer_defs::TransferTimeouts timeouts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeouts;
    }

    std::atomic<int> starts{0};
    std::atomic<int> cancels{0};
    std::atomic<int> pauses{0};
    std::atomic<int> stopRequests{0};
    std::atomic<std::uint32_t> speed{0xDEADBEEF};
    std::atomic<std::uint32_t> retries{0};
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    // What the test makes the channel do.
    std::atomic<int> startResult{0};
    std::atomic<bool> throwOnStart{false};
    std::atomic<bool> holdStop{false};
    std::atomic<bool> stopAsAsked{true};

private:
    bm_transfers::ITransferFile* m_parent;
    std::mutex m_mutex;
    bm_transfers::transfer_defs::TransferTimeouts m_timeouts;
    std::function<void(bool)> m_heldStop;

public:
    const std::string name;
};

// The channels of one file, kept by the test beyond the file's life (the group owns the file).
struct FileChannels
{
    std::vector<Poco::SharedPtr<ITransferChannel>> all;
    FakeChannel& at(std::size_t i) { return static_cast<FakeChannel&>(*all.at(i)); }
};

// An upload file object with channels; every channel is still to run.
class EngineUploadFile : public bremmel_groups_test::FakeUploadFile
{
public:
    EngineUploadFile(const bm_transfers::CUploadManager::FileDesc& d,
                     std::shared_ptr<bremmel_groups_test::UploadFileRecord> r, bm_transfers::CUploadGroup* group)
        : FakeUploadFile(d, std::move(r)), m_group(group)
    {}
    void getChannelsToTransfer(ChannelList& out) override
    {
        for (auto& channel : channels->all)
            out.push_back(channel);
    }
    void getChannelVector(ChannelList& out) override
    {
        for (auto& channel : channels->all)
            out.push_back(channel);
    }
    bm_transfers::CUploadGroup* getParentGroup() override { return m_group; }

    std::shared_ptr<FileChannels> channels = std::make_shared<FileChannels>();

private:
    bm_transfers::CUploadGroup* m_group;
};

// Makes upload files with as many channels as the test asked for the uid (one by default).
class EngineUploadFileFactory : public bm_transfers::IUploadFileFactory
{
public:
    bm_transfers::IUploadFile* create(bm_transfers::CUploadManager::FileDesc& desc, bm_transfers::CUploadGroup* group,
                                      std::uint64_t, std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor>&,
                                      bool) override
    {
        return make(desc, group);
    }
    bm_transfers::IUploadFile* create(bm_transfers::CUploadManager::FileDesc& desc, bm_transfers::CUploadGroup* group,
                                      std::uint32_t,
                                      std::shared_ptr<bm_transfers::CTrasfersAsyncTasksExecutor>&) override
    {
        return make(desc, group);
    }

    FileChannels& channels(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return *m_channels.at(uid);
    }
    FakeChannel& channel(const std::string& uid, std::size_t i = 0) { return channels(uid).at(i); }
    bremmel_groups_test::UploadFileRecord& record(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return *m_records.at(uid);
    }
    bm_transfers::ITransferFile* file(const std::string& uid)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_files.at(uid);
    }

    std::map<std::string, int> channelCount;

private:
    bm_transfers::IUploadFile* make(bm_transfers::CUploadManager::FileDesc& desc, bm_transfers::CUploadGroup* group)
    {
        auto record = std::make_shared<bremmel_groups_test::UploadFileRecord>();
        auto* file = new EngineUploadFile(desc, record, group);
        const int n = channelCount.count(desc.uid) ? channelCount[desc.uid] : 1;
        for (int i = 0; i < n; ++i)
            file->channels->all.emplace_back(new FakeChannel(file, desc.uid + "#" + std::to_string(i)));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_channels[desc.uid] = file->channels;
        m_records[desc.uid] = record;
        m_files[desc.uid] = file;
        return file;
    }

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FileChannels>> m_channels;
    std::map<std::string, std::shared_ptr<bremmel_groups_test::UploadFileRecord>> m_records;
    std::map<std::string, bm_transfers::ITransferFile*> m_files;
};

// What the engine told its listeners about activity, in order.
class ActivityRecorder
{
public:
    void onActive(const void*, const bool& active)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(active);
    }
    std::vector<bool> events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<bool> m_events;
};

// Counts the requests an engine has finished, so a test can wait until everything it posted ran: the
// initialize request, which changes nothing in an upload engine and nothing for a null download group,
// serves as the marker.
template <class Engine> class Barrier
{
public:
    void handled(std::uint32_t type)
    {
        if (type != bm_transfers::CTransferEngineRequestQueue::REQUEST_FILES_INITIALIZE)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_done;
        m_changed.notify_all();
    }
    // Waits until every request posted before the call has run, and every request those posted in turn
    // (a group's resume posts the resume of its files; a failed start posts the channel's error).
    bool sync(const std::function<void()>& postMarker) { return syncOnce(postMarker) && syncOnce(postMarker); }

private:
    bool syncOnce(const std::function<void()>& postMarker)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int target = ++m_posted;
        lock.unlock();
        postMarker();
        lock.lock();
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_done >= target; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_posted = 0;
    int m_done = 0;
};

// The upload engine with its lists visible and a way to wait for its worker.
class TestUploadEngine : public bm_transfers::CUploadEngine
{
public:
    using CUploadEngine::CUploadEngine;
    using CUploadEngine::snapshot;

    bool sync()
    {
        return m_barrier.sync([this] {
            std::vector<bm_transfers::CUploadManager::FileDesc> none;
            requestFilesInitialize(nullptr, none);
        });
    }
    // How often the engine handed the file back to its group.
    int handedBack(bm_transfers::ITransferFile* file)
    {
        std::lock_guard<std::mutex> lock(m_countMutex);
        return m_handedBack.count(file) ? m_handedBack[file] : 0;
    }

protected:
    bool handleRequest(RequestType type, Poco::Any& payload) override
    {
        const bool end = CUploadEngine::handleRequest(type, payload);
        m_barrier.handled(type);
        return end;
    }
    void onFileChannelsGoneNoLock(bm_transfers::ITransferFile* file) override
    {
        {
            std::lock_guard<std::mutex> lock(m_countMutex);
            ++m_handedBack[file];
        }
        CUploadEngine::onFileChannelsGoneNoLock(file);
    }

private:
    Barrier<TestUploadEngine> m_barrier;
    std::mutex m_countMutex;
    std::map<bm_transfers::ITransferFile*, int> m_handedBack;
};

class TestDownloadEngine : public bm_transfers::CDownloadEngine
{
public:
    using CDownloadEngine::CDownloadEngine;
    using CDownloadEngine::snapshot;

    bool sync()
    {
        return m_barrier.sync([this] {
            std::vector<bm_transfers::CDownloadManager::FileDownloadDetails> none;
            requestFilesInit(nullptr, none);
        });
    }
    int handedBack()
    {
        std::lock_guard<std::mutex> lock(m_countMutex);
        return m_handedBack;
    }

protected:
    bool handleRequest(RequestType type, Poco::Any& payload) override
    {
        const bool end = CDownloadEngine::handleRequest(type, payload);
        m_barrier.handled(type);
        return end;
    }
    void onFileChannelsGoneNoLock(bm_transfers::ITransferFile* file) override
    {
        {
            std::lock_guard<std::mutex> lock(m_countMutex);
            ++m_handedBack;
        }
        CDownloadEngine::onFileChannelsGoneNoLock(file);
    }

private:
    Barrier<TestDownloadEngine> m_barrier;
    std::mutex m_countMutex;
    int m_handedBack = 0;
};

// Ends the test binary when a test runs far longer than it may: a deadlocked worker would otherwise
// keep the test (and whoever waits for it) waiting for good.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_disarmed; }))
              {
                  std::fprintf(stderr, "Engine test did not finish in time (deadlock?)\n");
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_disarmed = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};

inline bool contains(const ChannelList& list, const ITransferChannel& channel)
{
    for (const auto& element : list)
    {
        if (element.get() == &channel)
            return true;
    }
    return false;
}

// Real upload groups over the real store, with fake files, and an upload engine over them.
class UploadEngineFixture : public bremmel_groups_test::GroupFixture
{
protected:
    void SetUp() override
    {
        GroupFixture::SetUp();
        m_watchdog = std::make_unique<Watchdog>(std::chrono::seconds(120));
        factory = std::make_shared<EngineUploadFileFactory>();
        manager.setFileFactory(factory);
    }
    void TearDown() override
    {
        if (engine)
        {
            engine->uninit();
            engine->activeTransfersEvent -= Poco::delegate(&activity, &ActivityRecorder::onActive);
        }
        manager.removeAll();
        engine.reset();
        m_watchdog.reset();
        GroupFixture::TearDown();
    }

    void makeEngine(unsigned maxConcurrent = 2, std::uint64_t maxSpeed = 0)
    {
        engine = std::make_unique<TestUploadEngine>(manager, maxConcurrent, 3, maxSpeed);
        manager.setTransferEngineCallback(engine.get());
        engine->activeTransfersEvent += Poco::delegate(&activity, &ActivityRecorder::onActive);
    }

    bm_transfers::CUploadGroup* makeGroup(const std::string& bucket = "bucket-1")
    {
        bm_transfers::CUploadGroup::TransferGroupInitParams params;
        params.bucketInfo.bucketId = bucket;
        params.bucketInfo.token = "secret-token";
        params.bucketInfo.bucketType = "transfer";
        params.minMultipartSize = 1000;
        params.clock = &clock;
        params.restarter = restarter.get();
        const int id = manager.createGroup(params);
        auto group = manager.getGroupById(id);
        return dynamic_cast<bm_transfers::CUploadGroup*>(group.get());
    }

    static void queue(bm_transfers::CUploadGroup& group, const std::vector<std::string>& uids)
    {
        std::vector<bm_transfers::CUploadManager::FileDesc> files;
        for (const auto& uid : uids)
            files.push_back(bremmel_groups_test::uploadDesc(uid, 100));
        group.queueFiles(files);
    }

    // Starts the engine and lets it take up what the groups hold.
    void start()
    {
        engine->init();
        engine->filesAdded();
        ASSERT_TRUE(engine->sync());
    }

    bm_transfers::CGroupManager manager;
    std::shared_ptr<EngineUploadFileFactory> factory;
    ActivityRecorder activity;
    std::unique_ptr<TestUploadEngine> engine;

private:
    std::unique_ptr<Watchdog> m_watchdog;
};

} // namespace bremmel_engine_fakes
