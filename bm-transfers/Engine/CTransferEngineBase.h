#pragma once

#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Engine/CTransferEngineRequestQueue.h"
#include "bm-transfers/Engine/ITransferEngineCallback.h"
#include "bm-transfers/Engine/TransferDefs.h"

#include <Poco/Any.h>
#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>

namespace bm_transfers
{

class CGroupManagerBase;
class ITransferFile;
class ITransferGroup;

// What the upload and the download engine share: which channels run (at most maxConcurrent at once),
// which wait for a place and which are parked, the share of the speed limit each running channel gets,
// the reaction to the channels' state reports, stop-all, and the worker thread that does all of it.
// Other threads only post requests to the queue; the worker takes them one at a time.
//
// Locks: m_mutex (not recursive) guards the four lists and the subscription set; only the worker changes
// them. It comes before the group manager's, a group's, a file's and a channel's locks: the worker calls
// into them with it held, and no other thread takes it while holding one of those. A group resume runs
// without it, so that a group may ask hasFile with its own lock held. m_lifecycleMutex serialises the
// start and the end of the worker thread. The limits are atomics read without a lock.
class CTransferEngineBase : public virtual ITransferEngineCallback
{
public:
    using ChannelPtr = Poco::SharedPtr<ITransferChannel>;
    using ChannelList = std::list<ChannelPtr>;
    using GroupPtr = Poco::SharedPtr<ITransferGroup>;
    using GroupList = std::list<GroupPtr>;
    using RequestType = CTransferEngineRequestQueue::RequestType;

    // True when the engine goes from no running channel to some, false when it goes back; fired only on
    // a change, so that a listener may count it. The sender is the engine.
    Poco::BasicEvent<const bool, Poco::FastMutex> activeTransfersEvent;

    // maxSpeed is bytes per second for the whole engine (0: no limit); a value above the 32-bit range
    // is the largest 32-bit limit. A maxConcurrent of 0 counts as 1.
    CTransferEngineBase(CGroupManagerBase& manager, unsigned maxConcurrent, unsigned maxRetries,
                        std::uint64_t maxSpeed);
    ~CTransferEngineBase() override;
    CTransferEngineBase(const CTransferEngineBase&) = delete;
    CTransferEngineBase& operator=(const CTransferEngineBase&) = delete;

    void requestGroupResume(ITransferGroup* group, bool automatic) override;
    bool hasFile(ITransferFile* file) override;
    // Stores the time-outs and passes them to every running channel.
    void setTimeouts(const transfer_defs::TransferTimeouts& timeouts);

    // Posts the initiate request: the proxy calls it after files were queued and at start-up.
    void filesAdded();
    // Posts the add-a-channel request.
    void requestChannelAdd(Poco::SharedPtr<ITransferChannel> channel, ITransferChannel::State state);

    // Whether the worker thread runs.
    bool isInitialized() const;
    // Channels run or wait for a place; parked ones do not count.
    bool hasActiveTransfers();
    // 0 is ignored.
    void setMaxConcurrentTransfers(unsigned n);
    void setMaxTransferRetries(unsigned n);

    // A configured throttle as the engine's limit: saturated at the largest 32-bit value, so that a
    // limit above that range stays a limit instead of wrapping to "none".
    static std::uint32_t speedLimitFromThrottle(std::uint64_t bytesPerSecond);

    // The longest the worker waits, with its lock held, for channels it asked to stop: a channel ends
    // within its own three time-outs, plus this margin.
    static constexpr std::uint32_t STOP_WAIT_MARGIN_MS = 2000;

protected:
    // Each engine asks its own kind of group for the next file ready to run; the group keeps it alive.
    virtual ITransferFile* getFileToTransferFromGroup(GroupPtr& group) = 0;
    // Runs one request on the worker; true ends the worker's loop (only the stop request).
    virtual bool handleRequest(RequestType type, Poco::Any& payload) = 0;
    // Called with m_mutex held when every channel of the file has left the engine: the engine hands the
    // file back to its group and lets the group go when it is finished.
    virtual void onFileChannelsGoneNoLock(ITransferFile* file) = 0;

    virtual ChannelPtr popChannelFromActiveGroup(ChannelList& pending, GroupList& groups);

    // The worker's body: the loop over the requests, with the engine's log texts.
    void runWorker(const char* startText, const char* exceptionText, const char* exitText);
    // Starts the worker unless it runs; answers whether it ran before.
    bool startWorker(Poco::Runnable& body);
    // Posts the stop request and waits until the worker has ended; false when no worker ran.
    bool stopWorker();

    bool post(RequestType type);
    bool post(RequestType type, const Poco::Any& payload);
    // Bytes per second for the whole engine, 0 for none; takes effect at the next start of channels.
    void setMaxSpeed(std::uint64_t bytesPerSecond);

    // Request handlers both engines share.
    void initiateTransfers();
    void initiateTransfersNoLock();
    void handleChannelAdd(Poco::Any& payload);
    void handleChannelPause(Poco::Any& payload);
    void handleChannelComplete(Poco::Any& payload);
    void handleError(Poco::Any& payload);
    bool stopAllActive();
    void handleGroupResume(Poco::Any& payload);
    // The file's channels are canceled (waiting for each to end, without m_mutex) and leave the engine;
    // the file is handed back to its group once.
    void cancelFile(ITransferFile* file, ChannelList& channels);
    void pauseFile(ITransferFile* file);
    void pauseFileNoLock(ITransferFile* file);
    // Parked channels of the file go to the front of the pending list; its running ones are resumed.
    void resumeFileNoLock(ITransferFile* file);
    // Every channel none of the lists holds is parked, without being started.
    void addChannelsPausedNoLock(ChannelList& channels);

    // Removes the channel from every list and stops listening to it; the engine's reference goes after
    // the current request, outside every lock.
    void detachChannelNoLock(ChannelPtr channel);
    // detachChannelNoLock, then the file's hand-back when it was its last channel.
    void removeChannelNoLock(ChannelPtr channel);
    bool holdsChannelOfFileNoLock(ITransferFile* file);
    // The group leaves the group manager and the active group list; the group itself goes after the
    // current request, outside every lock.
    void retireGroupNoLock(ITransferGroup* group);

    // A copy of the three channel lists, for inspection.
    struct ListSnapshot
    {
        ChannelList active;
        ChannelList pending;
        ChannelList paused;
        GroupList groups;
    };
    ListSnapshot snapshot();

    CGroupManagerBase& m_groupManager;
    CTransferEngineRequestQueue m_queue;
    ChannelList m_active;
    ChannelList m_pending;
    ChannelList m_paused;
    GroupList m_activeGroups;
    Poco::FastMutex m_mutex;

private:
    ChannelPtr getNextChannel();
    int startChannel(ChannelPtr channel);
    void subscribeNoLock(ChannelPtr channel);
    void unsubscribeNoLock(ITransferChannel* channel);
    void fireActiveTransfersEvent();
    void setSpeedLimitForChannels();
    void onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& data);
    // Asks every running channel of the list to stop and waits (bounded) until each has ended; the ones
    // that did not end in the stopped state as asked, or not in time, go to notStopped.
    void stopAllInVector(ChannelList& channels, ChannelList& notStopped);
    long stopWaitLimitMs() const;
    // After each request, without a lock: failed starts are reported to their files, and what left
    // the engine is released.
    void afterRequest();

    std::atomic<std::uint32_t> m_maxConcurrent;
    std::atomic<std::uint32_t> m_maxRetries;
    std::atomic<std::uint32_t> m_maxSpeed;
    transfer_defs::TransferTimeouts m_timeouts;
    // 1 idle (after construction and after false was fired), 0 after true was fired.
    std::uint32_t m_lastNotifiedActivity = 1;
    // Channels whose stateEvent the engine listens to; each is in one of the lists.
    std::set<ITransferChannel*> m_subscribed;
    // Worker only: what left the engine during the current request, and channels that failed to start.
    ChannelList m_releaseLater;
    GroupList m_groupsReleaseLater;
    ChannelList m_failedStarts;

    Poco::Thread m_worker;
    mutable std::mutex m_lifecycleMutex;
    std::atomic<bool> m_workerRunning{false};
};

} // namespace bm_transfers
