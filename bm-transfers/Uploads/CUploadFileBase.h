#pragma once

#include "bm-transfers/Channels/CFileChannelsInfo.h"
#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Engine/CTransferProgressTracker.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/TaskEndNotification.h"
#include "bm-transfers/Engine/TransferDefs.h"
#include "bm-transfers/Files/CFileWatcher.h"
#include "bm-transfers/Files/FileSystemEvent.h"
#include "bm-transfers/Foundation/CBucketSpecificLogger.h"
#include "bm-transfers/Uploads/CTransferFileBase.h"
#include "bm-transfers/Uploads/IUploadFile.h"

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

class CFilesDbInfo;
class IOSResource;
class ITransferBufferManager;

// One local file queued to an upload group: its identity and local path, its channels (one per part),
// its preparation on the manager's task executor (upload details from the service, checksums), the
// turning of channel events into file states for the group, completion on the service, what it keeps in
// the transfer store, and its rebuild from the store after a restart. The two kinds (single- and
// multi-part) add how the parts are made and what the service is told.
//
// Locks, in this order:
// - m_link->reportMutex: held from building a report to handing it to the group, so the group hears a
//   file's reports in the order they were made; the group's mutex is taken under it. Never taken by
//   anything the group calls into the file.
// - the group's mutex (the group calls uninitialize, resetErrorState, getFileState, ... with it held).
// - m_fileMutex (CTransferFileBase): guards the flags, counters, channel list, path, descriptions and
//   the watcher subscription. Never held while calling the group, the executor, the watcher, a channel
//   or the service.
// - m_prepMutex: the state of the preparation task a channel may wait for; a leaf.
// - m_link->groupMutex: the group pointer; a leaf.
class CUploadFileBase : public CTransferFileBase, public IUploadFile, public CTrasfersAsyncTasksExecutor::IAsyncTask
{
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    CUploadFileBase(CUploadManager::FileDesc& desc, CUploadGroup* group,
                    std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, std::uint64_t bufferSize);
    ~CUploadFileBase() override;

    // ITransferFile
    void getUid(std::string& uid) override;
    void getBucketUid(std::string& bucketUid) override;
    int getGroupId() override;
    void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels) override;

    // IUploadFile
    void onAfterCreated(bool restored) override;
    dt_error initialize(bool) override;
    void uninitialize() override;
    void awaitGroupReports() override;
    void initFromDb(std::string& uploadId, bool groupPaused, bool fileCompleted) override;
    dt_error prepareForUpload() override;
    bool isPrepareForUploadRequired() override;
    std::uint64_t getFileSize() override;
    void getOriginalFileDesc(CUploadManager::FileDesc& desc) override;
    void onProgress(const long long& bytes) override;
    void onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& data);
    void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) override;
    CUploadGroup* getParentGroup() override;
    dt_error removeFromDb() override;
    void resetErrorState() override;
    void getFileState(CTransferManagerBase::FileState& state) override;
    dt_error refreshUploadDetails(std::string& url, Headers& headers, std::vector<unsigned char>& md5) override;

    // The file watcher's event: any change of the local file ends the upload as errored.
    void fileChangeDetected(const void* sender, files_watch::FileSystemEvent& event);

    // The preparation task: checks with the service that it still accepts the file and fetches the
    // upload details.
    dt_error exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder& params) override;

    // Shared between a file and the reports it hands to the executor; see the class comment.
    struct CGroupLink;

protected:
    // Hooks of the kinds.
    // The service's confirmation of the whole file; false fails the file with error type 5.
    virtual bool onComplete();
    // The first channel that reports it was canceled.
    virtual void onCancel();
    virtual void onError();
    virtual void onChange();
    // A file prepared before goes again (after a pause or an error).
    virtual dt_error onBeforeUploadRestart();
    virtual void onFileDetails(transfer_defs::FileUploadDetails&& details);
    // Whether stored parts can only be finished under the service's upload id.
    virtual bool partsNeedUploadId() const { return false; }

    // A new channel of the part, appended to m_channels as to be transferred; an empty pointer when
    // none could be made. Takes the file mutex itself (the caller must not hold it).
    Poco::SharedPtr<ITransferChannel> createChannel(const std::string& url, std::uint64_t offset, std::uint64_t size,
                                                    const Headers& headers, std::uint32_t partNumber, bool store);
    // The completion on the service and its report, on an executor worker, never under a lock of the
    // caller's. At most one completion runs or waits at a time; none after the file completed.
    void completeFileAsync();
    // The completion on the calling thread; the caller holds the report order lock and no other.
    void completeFileNow();
    void getFileStateInternal(CTransferManagerBase::FileState& state);
    // Checks the local file against its description, starts watching it, allocates the memory pool.
    dt_error initializeNoDb();
    void convertFileDescUrlToPath();
    // Queues the preparation task (a copy still waiting is replaced).
    void queuePreparation();
    // Drops the preparation task: a waiting copy is removed, a running one is waited for. Never with the
    // file mutex held.
    void dropPreparation();
    // Waits until the current preparation task ended and answers its result; 6 when the file was
    // cancelled or detached, or the task was dropped, first.
    dt_error waitForPreparation();
    // Hands a state to the group under the report order lock (taken by the caller).
    void deliver(CTransferManagerBase::FileState& state, long long delta, bool cancelOnError);
    void preCancelNoLock() override;

    // REST calls with one more attempt: a call with a reply is repeated unless it succeeded or was
    // refused (12); a call without one is repeated after any failure. Each attempt has its own call.
    template <class Call, class Request, class Response>
    static dt_error sendRestRequest(Request& request, Response& response)
    {
        dt_error result = DT_ERR_FAILED;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            Call call;
            result = call.sendRequest(request);
            if (result == DT_SUCCESS)
                result = call.receiveResponse(response);
            if (result == DT_SUCCESS || result == DT_ERR_HTTP_REFUSED)
                break;
        }
        return result;
    }
    template <class Call, class Request> static dt_error sendRestRequest(Request& request)
    {
        dt_error result = DT_ERR_FAILED;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            Call call;
            result = call.sendRequest(request);
            if (result == DT_SUCCESS)
                result = call.receiveResponse();
            if (result == DT_SUCCESS)
                break;
        }
        return result;
    }

    // The group's bucket id and token; empty without a group.
    void bucketCredentials(std::string& bucketId, std::string& token);
    bool hasGroup();
    const std::string& logPrefix() const { return m_logPrefix; }
    void allocMemoryPoolNoLock();
    void releaseMemoryPoolNoLock();
    bool allChannelsCompletedNoLock();

    std::shared_ptr<CGroupLink> m_link;
    std::uint64_t m_fileSize = 0;
    CUploadManager::FileDesc m_fileDesc;
    std::string m_filePath;
    CFileChannelsInfo m_channels;
    std::uint64_t m_bytesTransferred = 0;
    CTransferProgressTracker m_progressTracker;
    bool m_bCancelHandled = false;
    bool m_bDiscardAllEvents = false;
    bool m_bPrepareRequired = true;
    bool m_bCompleted = false;
    // A completion runs or waits on the executor.
    bool m_bCompletionPending = false;
    Poco::SharedPtr<CFilesDbInfo> m_filesDbInfo;
    std::string m_uploadId;
    IOSResource* m_osResource = nullptr;
    CBucketSpecificLogger m_logger;
    std::string m_logPrefix;
    Poco::SharedPtr<ITransferBufferManager> m_bufferManager;
    CFileWatcher m_fileWatcher;
    bool m_watchSubscribed = false;
    std::uint64_t m_lastModified = 0;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor;

    // The preparation task as a waiting channel sees it (m_prepMutex).
    Poco::FastMutex m_prepMutex;
    Poco::Condition m_prepCondition;
    Poco::SharedPtr<TaskEndNotification> m_execTaskEnd;
    std::uint64_t m_prepGeneration = 0;
    bool m_prepQueued = false;
    bool m_prepEnded = false;
    bool m_prepDropped = false;
    dt_error m_prepResult = DT_SUCCESS;
    // Set by uninitialize (under m_fileMutex); read under either lock.
    std::atomic<bool> m_detached{false};

private:
    void onProgressEvent(const void* sender, const long long& bytes);
};

} // namespace bm_transfers
