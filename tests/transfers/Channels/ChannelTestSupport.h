/*
 * Test doubles and a fixture for running one transfer channel without the real upload or download
 * files. The fake files give a channel fixed ids and pass its requests for upload details or a
 * download URL on to a callback set by the test. EventRecorder subscribes to a channel's events
 * and stores them under one mutex, so the test thread can block in a wait method while the channel
 * thread reports. Attach it before the channel starts, or the first events are lost. ChannelTest
 * sets the process-wide configuration, logging and libcurl that a channel needs.
 */
#pragma once

#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Downloads/IDownloadFile.h"
#include "bm-transfers/Engine/CBufferManagerFactory.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Uploads/IUploadFile.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <Poco/Delegate.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace channel_test
{

using Headers = std::vector<std::pair<std::string, std::string>>;

// An upload file as its channels see it: identity, and upload details given by the test.
class FakeUploadFile : public bm_transfers::IUploadFile
{
public:
    // May stay empty: refreshUploadDetails then answers 0 and leaves url, headers and md5 as the
    // caller passed them.
    std::function<bm_transfers::dt_error(std::string&, Headers&, std::vector<unsigned char>&)> details;
    int detailCalls = 0;

    void getUid(std::string& uid) override { uid = "file-1"; }
    void getBucketUid(std::string& bucketUid) override { bucketUid = "bucket-1"; }
    int getGroupId() override { return 7; }
    void getChannelsToTransfer(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    void preCancel() override {}
    void onAfterCreated(bool) override {}
    bm_transfers::dt_error initialize(bool) override { return 0; }
    void uninitialize() override {}
    void initFromDb(std::string&, bool, bool) override {}
    bm_transfers::dt_error prepareForUpload() override { return 0; }
    bool isPrepareForUploadRequired() override { return false; }
    std::uint64_t getFileSize() override { return 0; }
    void getOriginalFileDesc(bm_transfers::CUploadManager::FileDesc&) override {}
    void onProgress(const long long&) override {}
    void getChannelVector(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    bm_transfers::CUploadGroup* getParentGroup() override { return nullptr; }
    bm_transfers::dt_error removeFromDb() override { return 0; }
    void resetErrorState() override {}
    void getFileState(bm_transfers::CTransferManagerBase::FileState&) override {}
    bm_transfers::dt_error refreshUploadDetails(std::string& url, Headers& headers,
                                                std::vector<unsigned char>& md5) override
    {
        // Counted before the callback runs, so a callback that reads detailCalls sees 1 on the
        // first request and can answer each attempt differently.
        ++detailCalls;
        return details ? details(url, headers, md5) : 0;
    }
};

// A download file that hands out the URLs the test gives; counts plain and forced requests.
class FakeDownloadFile : public bm_transfers::IDownloadFile
{
public:
    // Runs with m_mutex held, so two channels are served one after the other. It must not call
    // refreshDownloadUrl on the same object, since the mutex is not recursive.
    std::function<bm_transfers::dt_error(std::string&, bool)> refresh;

    void getUid(std::string& uid) override { uid = "file-1"; }
    void getBucketUid(std::string& bucketUid) override { bucketUid = "bucket-1"; }
    int getGroupId() override { return 7; }
    void getChannelsToTransfer(std::list<Poco::SharedPtr<bm_transfers::ITransferChannel>>&) override {}
    void preCancel() override {}
    bm_transfers::dt_error refreshDownloadUrl(std::string& url, bool force) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++(force ? forcedCalls : plainCalls);
        // Without a callback a request fails, unlike in FakeUploadFile, where an empty callback
        // means success.
        return refresh ? refresh(url, force) : bm_transfers::DT_ERR_FAILED;
    }
    // Both counters are written under m_mutex but read directly, so read them once no channel can
    // ask any more.
    int plainCalls = 0;
    int forcedCalls = 0;

private:
    std::mutex m_mutex;
};

// Everything a channel reported: its state events in order and the sum of its progress.
class EventRecorder
{
public:
    using StateEventData = bm_transfers::ITransferChannel::StateEventData;

    void attach(bm_transfers::ITransferChannel& channel)
    {
        // The delegates hold a bare pointer to this recorder: it must outlive the channel's events
        // or be detached first.
        channel.stateEvent += Poco::delegate(this, &EventRecorder::onState);
        channel.progressEvent += Poco::delegate(this, &EventRecorder::onProgress);
    }
    void detach(bm_transfers::ITransferChannel& channel)
    {
        // Poco compares delegates by object and method, so a newly built one removes the one that
        // attach added.
        channel.stateEvent -= Poco::delegate(this, &EventRecorder::onState);
        channel.progressEvent -= Poco::delegate(this, &EventRecorder::onProgress);
    }

    // Called on the channel thread with each state event, before waiters wake.
    std::function<void(const StateEventData&)> onStateHook;

    void onState(const void*, const StateEventData& data)
    {
        // The hook runs before the lock is taken, so it may call states() or last() without a
        // deadlock; the event it was given is not in them yet.
        if (onStateHook)
            onStateHook(data);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(data);
        m_changed.notify_all();
    }
    void onProgress(const void*, const long long& delta)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_net += delta;
        // The sum can fall when a channel takes progress back; the peak cannot. Deltas of 100, 50,
        // -150 and 120 leave a net of 120, a peak of 150 and one take-back.
        m_peak = std::max(m_peak, m_net);
        if (delta < 0)
            ++m_takeBacks;
        m_changed.notify_all();
    }

    // Waits until a state event of this state came (count of them at least `times`).
    bool waitForState(std::uint32_t state, int times = 1, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested before the first wait and covers past events too, so a state
        // that came before the call counts. False means the time ran out.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (const auto& s : m_states)
                seen += s.state == state ? 1 : 0;
            return seen >= times;
        });
    }
    // Waits for one of the end states 2, 3, 5, 6.
    bool waitForEnd(int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The recorded states are never cleared, so after a second start an end state of the first
        // run satisfies this at once.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return endedNoLock(); });
    }
    bool waitForProgress(long long atLeast, int timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Compares the current sum, not the peak: progress taken back before this thread wakes
        // does not count.
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_net >= atLeast; });
    }

    std::vector<StateEventData> states() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    std::vector<std::uint32_t> stateValues() const
    {
        std::vector<std::uint32_t> out;
        // states() returns a copy made under the lock, so the loop itself needs none.
        for (const auto& s : states())
            out.push_back(s.state);
        return out;
    }
    StateEventData last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Before the first event this is a default-built value, which says nothing about the
        // channel.
        return m_states.empty() ? StateEventData() : m_states.back();
    }
    long long net() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_net;
    }
    long long peak() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }
    int takeBacks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_takeBacks;
    }

private:
    // The caller must hold m_mutex, as the wait in waitForEnd does when it tests its condition;
    // locking here would deadlock.
    bool endedNoLock() const
    {
        for (const auto& s : m_states)
        {
            if (s.state == 2 || s.state == 3 || s.state == 5 || s.state == 6)
                return true;
        }
        return false;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<StateEventData> m_states;
    long long m_net = 0;
    long long m_peak = 0;
    int m_takeBacks = 0;
};

// A store and a trace-level log in a private folder, libcurl ready, no proxy lookup.
class ChannelTest : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
        bm_transfers::CLogger::getInstance()->setVerbose(true);
        // A fatal failure in SetUp keeps the test body from running, so no channel starts without
        // libcurl.
        ASSERT_TRUE(bm_transfers::CSingleton<bm_transfers::CCurlInitializer>::getInstance()->initialize());
    }

    // A fixed-size buffer manager with a pool for `bytes`.
    static Poco::SharedPtr<bm_transfers::ITransferBufferManager> buffers(std::uint64_t bytes,
                                                                         std::uint64_t bufferSize = 65536)
    {
        Poco::SharedPtr<bm_transfers::ITransferBufferManager> manager(
            bm_transfers::CBufferManagerFactory::createBufferManager(bufferSize));
        manager->allocateMemoryPool(bytes);
        return manager;
    }

    std::string localFile(const std::string& name) const { return m_dir.path() + "/" + name; }
};

// Bytes that differ from one position to the next, so a shifted or repeated range shows.
inline std::string patternBytes(std::size_t size, unsigned seed = 1)
{
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps at 32 bits by definition, so one seed gives the same bytes on each
    // run.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i)
    {
        x = x * 1103515245u + 12345u;
        // The low byte of such a generator repeats after 256 steps; bits 16 to 23 repeat only
        // after 16777216, so a range shifted by a round number still differs.
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

} // namespace channel_test
