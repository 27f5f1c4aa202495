#pragma once

#include "bm-transfers/Engine/CFailedGroupsRestarter.h"
#include "bm-transfers/Engine/CTransferProgressTracker.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Engine/IEngineClock.h"
#include "bm-transfers/Engine/ITransferEngineCallback.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBucketSpecificLogger.h"
#include "bm-transfers/Groups/CFileStatsList.h"

#include <Poco/Mutex.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace bm_transfers
{

// What upload and download groups share: the bucket, the id, the automatic-retry counter, the log
// prefix, the progress tracker, the subscriber, the group's lock and its file list, together with the
// computation of the group's state from its files, pause and resume, and the registration at the
// failed-groups restarter. The two kinds differ only in the types: the subscriber's interface, the file
// object and the file's description; they supply their own state record and the hooks below.
//
// Locks: m_groupMutex (not recursive) guards every member here and in the derived class. While it is
// held the group takes only small locks: the restarter's, the trackers', the store's and the engine's
// request queue (posting a request). The subscriber is called with it held.
template <class Callback, class File, class Desc> class CGroupBase : public ITransferGroup
{
public:
    using FileList = CFileStatsList<File, Desc>;
    using FilePtr = Poco::SharedPtr<File>;

    // Automatic resumes a group gets before it stays paused until the user resumes it.
    static constexpr unsigned int MAX_AUTO_RETRIES = 10;
    // Shortest time between two progress events of files, in microseconds.
    static constexpr std::uint64_t FILE_EVENT_INTERVAL_US = 250000;

    explicit CGroupBase(GroupInitParams& params)
        : m_bucketInfo(params.bucketInfo), m_id(params.groupId),
          m_logger(params.bucketInfo.bucketId, static_cast<std::uint32_t>(params.groupId), "", -1),
          m_clock(params.clock ? *params.clock : IEngineClock::system()), m_progressTracker(m_clock),
          m_subscriber(static_cast<Callback*>(params.subscriber)), m_taskExecutor(params.taskExecutor),
          m_startTime(m_clock.wallMicroseconds() / 1000),
          m_restarter(params.restarter ? params.restarter : CFailedGroupsRestarter::getInstance()),
          m_lastEventTime(m_clock.monotonicMicroseconds())
    {}

    ~CGroupBase() override = default;
    CGroupBase(const CGroupBase&) = delete;
    CGroupBase& operator=(const CGroupBase&) = delete;

    void pauseGroup() override
    {
        Poco::FastMutex::ScopedLock lock(m_groupMutex);
        updateGroupState(CTransferManagerBase::GROUP_STATUS_PAUSED, transfer_defs::GROUP_ERROR_NONE);
        m_progressTracker.Pause();
        onPause();
    }

    void resumeGroup(bool automatic) override
    {
        ITransferEngineCallback* engine = getEngineCallback();
        if (engine)
            engine->requestGroupResume(this, automatic);
    }

    void resumeGroupAsync(bool automatic) override
    {
        try
        {
            Poco::FastMutex::ScopedLock lock(m_groupMutex);
            updateGroupState(CTransferManagerBase::GROUP_STATUS_TRANSFERRING, transfer_defs::GROUP_ERROR_NONE);
            unregisterAtRestarter();
            if (!automatic)
            {
                BM_LOG_WARNING(prefix() << "Group is manually resumed, resetting error counter");
                updateRetryCounter(0, true);
            }
            m_progressTracker.Resume();
            onResume();
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR(prefix() << "resumeGroupAsync"
                                  << ": exception: " << e.what());
        }
    }

    void cancelGroup() override { unregisterAtRestarter(); }
    void loadInfoFromDb() override {}
    void startup() override {}

    void markCompleted() override
    {
        for (auto& element : m_files.files)
        {
            element.second.pending = false;
            element.second.status = CTransferManagerBase::FILE_STATUS_COMPLETED;
        }
        updateGroupState(true, CTransferManagerBase::FILE_STATUS_NONE);
    }

    void setCallback(void* subscriber) override
    {
        Poco::FastMutex::ScopedLock lock(m_groupMutex);
        m_subscriber = static_cast<Callback*>(subscriber);
    }

    void getBucketId(std::string& out) override { out = m_bucketInfo.bucketId; }
    const std::string& getBucketId() override { return m_bucketInfo.bucketId; }
    void getBucketToken(std::string& out) override { out = m_bucketInfo.token; }
    int getId() override { return m_id; }

    void setRetryCounter(unsigned int count, bool persist) override
    {
        Poco::FastMutex::ScopedLock lock(m_groupMutex);
        updateRetryCounter(count, persist);
    }

protected:
    // Hooks of the kinds, each called with m_groupMutex held.
    // Restarts the group's work after its status became TRANSFERRING in a resume.
    virtual void onResume() = 0;
    // Refreshes the group's state for a file event (FILE_STATUS_NONE: none) and notifies the subscriber
    // when the refresh says so; answers the refresh's answer.
    virtual bool updateGroupState(bool send, CTransferManagerBase::FileStatus event) = 0;
    // Sets the status, stores a pause or its end, and notifies the subscriber.
    virtual void updateGroupState(CTransferManagerBase::GroupStatus status, transfer_defs::GroupErrorType error) = 0;
    // Stops the group's active files.
    virtual void onPause() = 0;
    // The engine of the group's kind, or null.
    virtual ITransferEngineCallback* getEngineCallback() = 0;
    // Stores the retry counter in the group's row.
    virtual void onRetryCounterChanged() = 0;
    // Whether the group may complete now.
    virtual bool isGroupCompleteAllowed() = 0;
    // Deletes the group's rows and those of its files.
    virtual void removeFromDb() = 0;

    // A refresh found every file ended and one failed: counts an automatic retry and registers the
    // group at the restarter, or, with the retries used up, pauses the group.
    virtual void processError()
    {
        m_progressTracker.Pause();
        if (m_retryCounter < MAX_AUTO_RETRIES)
        {
            BM_LOG_INFO(prefix() << "Group " << m_id << ": error counter is: " << m_retryCounter);
            updateRetryCounter(m_retryCounter + 1, true);
            if (m_restarter)
                m_restarter->registerFailedGroup(this);
        }
        else
        {
            BM_LOG_ERROR(
                prefix() << "Group " << m_id << " has reached maximum number of auto retires (" << MAX_AUTO_RETRIES
                         << "). Not registering group in group restarter. Group has to be restarted manually.");
            updateGroupState(CTransferManagerBase::GROUP_STATUS_PAUSED, transfer_defs::GROUP_ERROR_NONE);
        }
    }

    virtual void unregisterAtRestarter()
    {
        if (m_restarter)
            m_restarter->removeFailedGroup(this);
    }

    // The state refresh: byte totals, percentage, completion and error decisions. Answers whether the
    // subscriber is to hear of the new state: a group in progress only when asked (send) or at 100 %;
    // an error or pause always; completion once.
    virtual bool updateGroupState(CTransferManagerBase::GroupState& state, bool send,
                                  CTransferManagerBase::FileStatus event)
    {
        using FS = CTransferManagerBase::FileStatus;
        std::uint64_t done = 0;
        for (const auto& element : m_files.files)
            done += element.second.bytesTransferred;
        state.bytesTransferred = done;
        if (m_files.cachedBytesTotal == 0 && !m_files.files.empty())
        {
            std::uint64_t total = 0;
            for (const auto& element : m_files.files)
                total += element.second.bytesTotal;
            m_files.cachedBytesTotal = total;
        }
        state.bytesTotal = m_files.cachedBytesTotal;
        state.retryCount = m_retryCounter;
        state.cancelled = m_cancelled;
        state.startTime = m_startTime;

        if (state.bytesTotal != 0)
        {
            state.percentTransferred =
                static_cast<float>(state.bytesTransferred * 100) / static_cast<float>(state.bytesTotal);
            state.bytesTransferredPerSecond = m_progressTracker.GetLastTransferSpeed();
            state.estimatedEta = m_progressTracker.GetEtaRemainingMs();
            std::uint32_t completed = 0;
            for (const auto& element : m_files.files)
            {
                if (element.second.status == CTransferManagerBase::FILE_STATUS_COMPLETED)
                    ++completed;
            }
            state.completedFilesCount = completed;
        }
        else
        {
            state.percentTransferred = m_files.files.empty() ? 0.0f : 100.0f;
            state.completedFilesCount = static_cast<std::uint32_t>(m_files.files.size());
            state.bytesTransferredPerSecond = 0;
            state.estimatedEta = 0;
        }

        bool allDone = false;
        if (event == CTransferManagerBase::FILE_STATUS_COMPLETED || event == CTransferManagerBase::FILE_STATUS_NONE)
        {
            allDone = !hasUnfinishedValidFile();
            if (allDone)
            {
                state.percentTransferred = 100.0f;
                state.bytesTransferred = state.bytesTotal;
                // A group that already completed stays so: it is neither announced again nor are its
                // rows removed twice.
                if (state.status != CTransferManagerBase::GROUP_STATUS_COMPLETED &&
                    m_files.FindPending() == m_files.end() && isGroupCompleteAllowed())
                {
                    BM_LOG_INFO(prefix() << "Group assosiated with bucket id " << state.bucketId << " is completed!");
                    updateGroupState(CTransferManagerBase::GROUP_STATUS_TRANSFERRING, transfer_defs::GROUP_ERROR_NONE);
                    state.status = CTransferManagerBase::GROUP_STATUS_COMPLETED;
                    removeFromDb();
                }
            }
            updateGroupEmptyFlag(state);
        }

        if (event == CTransferManagerBase::FILE_STATUS_COMPLETED ||
            event == CTransferManagerBase::FILE_STATUS_ERRORED || event == CTransferManagerBase::FILE_STATUS_NONE)
        {
            bool someRunning = false;
            for (const auto& element : m_files.files)
            {
                const FS status = element.second.status;
                if (status != CTransferManagerBase::FILE_STATUS_COMPLETED &&
                    status != CTransferManagerBase::FILE_STATUS_ERRORED)
                {
                    someRunning = true;
                    break;
                }
            }
            if (someRunning || allDone || m_files.FindPending() != m_files.end())
            {
                if (state.status == CTransferManagerBase::GROUP_STATUS_ERRORED)
                    state.status = CTransferManagerBase::GROUP_STATUS_TRANSFERRING;
            }
            else if (!state.paused)
            {
                // A paused group (by the user, or after its retries ran out) stays paused: a file that
                // fails while the group pauses must not register it for an automatic resume. A group
                // that is already ERRORED has counted this failure: a later refresh (a state query)
                // counts no further retry.
                const bool newFailure = state.status != CTransferManagerBase::GROUP_STATUS_ERRORED;
                state.status = CTransferManagerBase::GROUP_STATUS_ERRORED;
                state.errorType = transfer_defs::GROUP_ERROR_NONE;
                if (newFailure)
                    processError();
                state.retryCount = m_retryCounter;
            }
        }

        switch (state.status)
        {
        case CTransferManagerBase::GROUP_STATUS_TRANSFERRING:
            return state.percentTransferred == 100.0f ? true : send;
        case CTransferManagerBase::GROUP_STATUS_COMPLETED:
            if (m_completionNotified)
                return false;
            m_completionNotified = true;
            return true;
        default:
            return true;
        }
    }

    // A group is empty when every file is finished and nothing remains to hand to the engine or to
    // remove.
    virtual void updateGroupEmptyFlag(CTransferManagerBase::GroupState& state)
    {
        if (hasUnfinishedValidFile())
            state.empty = false;
        else if (m_files.FindPending() == m_files.end() && m_files.FindInvalid() == m_files.end())
        {
            BM_LOG_INFO(prefix() << "Upload group " << state.id << " is empty!");
            state.empty = true;
        }
        else
            state.empty = false;
    }

    void updateRetryCounter(unsigned int count, bool persist)
    {
        BM_LOG_WARNING(prefix() << "Setting retry counter to " << count);
        m_retryCounter = count;
        if (persist)
            onRetryCounterChanged();
    }

    // Whether a file's progress may be reported now: at most one report per quarter second, the first
    // after a reset at once.
    bool checkLastEventTime()
    {
        const std::uint64_t now = m_clock.monotonicMicroseconds();
        if (!m_lastEventReset && now - m_lastEventTime < FILE_EVENT_INTERVAL_US)
            return false;
        m_lastEventReset = false;
        m_lastEventTime = now;
        return true;
    }

    // Lets the next file report pass the throttle.
    void resetLastEventTime() { m_lastEventReset = true; }

    std::string prefix() const { return m_logger.getMessagePrefix(); }

    // A valid element that is not completed or still queued, or a failed one that waits to be put back
    // for re-initialisation: until it is back, the group must neither complete nor count as done.
    bool hasUnfinishedValidFile()
    {
        for (const auto& element : m_files.files)
        {
            if (element.second.reinitOnRemoval)
                return true;
            if (element.second.valid &&
                (element.second.status != CTransferManagerBase::FILE_STATUS_COMPLETED || element.second.pending))
                return true;
        }
        return false;
    }

    // The size a group counts for a file: an unknown size counts as 0.
    static std::uint64_t countedSize(std::uint64_t size) { return size == transfer_defs::UNKNOWN_FILE_SIZE ? 0 : size; }

    transfer_defs::BucketInfo m_bucketInfo;
    const int m_id;
    unsigned int m_retryCounter = 0;
    CBucketSpecificLogger m_logger;
    const IEngineClock& m_clock;
    CTransferProgressTracker m_progressTracker;
    // Set by the upload group's cancel.
    bool m_cancelled = false;
    bool m_completionNotified = false;
    // Not owned; may be null.
    Callback* m_subscriber;
    Poco::FastMutex m_groupMutex;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_taskExecutor;
    // Milliseconds since the epoch.
    const std::uint64_t m_startTime;
    FileList m_files;
    // Not owned; null only when the process's restarter could not be made.
    CFailedGroupsRestarter* const m_restarter;

private:
    // Monotonic microseconds of the last file report let through.
    std::uint64_t m_lastEventTime;
    bool m_lastEventReset = false;
};

} // namespace bm_transfers
