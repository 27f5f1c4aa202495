#pragma once

#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Downloads/IDownloadFile.h"
#include "bm-transfers/Engine/CTransferProgressTracker.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Uploads/CTransferFileBase.h"

#include <Poco/SharedPtr.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bm_transfers
{

class CDownloadFilesDbInfo;
class CDownloadGroup;
struct CDownloadFileEventGate;
class CFileChannelsInfo;
class CFileChecksum;
class ITransferBufferManager;
struct ManifestFile;

// One file of a download group: it decides where the file goes and whether it must be fetched at all,
// obtains the signed URL and, for a file stored in parts, its manifest, splits the file into byte ranges
// with one download channel each, creates the temporary file "<final name>.dl" the channels write into,
// and, when every range is in, checks its size, moves it over the final name and dates it. Slow work
// (REST calls, the manifest, file-system checks, building the channels) runs in the file's task on the
// manager's executor; callers that need its outcome wait for it without holding the file mutex.
//
// Locks: m_fileMutex (CTransferFileBase) guards every member below except m_postMutex and m_reportMutex.
// m_postMutex serialises the posting of the file's task (it comes before m_fileMutex, and is never held
// while the group is called); m_reportMutex keeps the file's reports to its group in the order they were
// made (it comes before m_fileMutex and before the group's lock). The file mutex is never held while the
// group is called, a task is posted or waited for, a channel is unsubscribed, or the service is asked.
class CDownloadFile : public CTransferFileBase, public IDownloadFile, public CTrasfersAsyncTasksExecutor::IAsyncTask
{
public:
    // The work one run of the file's task does.
    enum TaskFlags : std::uint32_t
    {
        TASK_CHANNELS = 1,
        TASK_DETAILS = 2,
        TASK_PATHS = 4
    };

    // The flags of one run of the file's task.
    class CTaskParams : public CTrasfersAsyncTasksExecutor::IAsyncTaskParams
    {
    public:
        explicit CTaskParams(std::uint32_t taskFlags) : flags(taskFlags) {}
        std::uint32_t flags;
    };

    // Part size of the generic split when the group gives none, and the most parts a file is cut into.
    static constexpr std::uint64_t kDefaultPartSize = 52428800;
    static constexpr std::uint32_t kMaxParts = 1000;

    CDownloadFile(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, unsigned long long partSize);
    ~CDownloadFile() override;
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    // ITransferFile. The ids are set before any channel exists and never change, so these take no lock
    // (a channel asks for them while it is built under the file mutex).
    void getUid(std::string& uid) override;
    void getBucketUid(std::string& bucketUid) override;
    int getGroupId() override;
    // Appends the channels still to run (recorded state 1).
    void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels) override;

    // A usable URL for a channel: the known one while it is valid (unless force), else a fresh one from
    // the service; concurrent requests share one REST call. With force, a URL that differs from the one
    // the channel was refused with has already been refreshed and is handed out.
    dt_error refreshDownloadUrl(std::string& url, bool force) override;

    // The file's task: paths and the download check, the download details, the channels.
    dt_error exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder& params) override;

    // Sets up a new file and posts its task (paths and channels); 2 when no buffer manager can be made.
    // The bucket id and token are kept in memory for the file's task, which thus never calls the group:
    // a task may still be running while the group that owns the file is being destroyed.
    virtual dt_error initialize(std::string& bucketId, std::string& bucketToken, std::string& folder,
                                CDownloadManager::FileDownloadDetails& details, CDownloadGroup* group,
                                std::uint64_t bufferSize);
    // Restores a stored file with its stored parts.
    virtual void initFromDb(std::string& bucketId, std::string& bucketToken, std::string& folder,
                            std::string& tmpFileName, CDownloadGroup* group,
                            CDownloadManager::FileDownloadDetails& details, std::uint64_t bufferSize);
    // True while the file must still be prepared before its channels can run.
    virtual bool isPrepareForUploadRequired();
    // Waits for the file's task and prepares the local files: 0 when the channels may run, 6 when the
    // local file is already complete (or a restored file was completed now), another code on failure.
    virtual dt_error prepareForTransfer();
    // The temporary file the data goes into; empty until the task or the restore set it.
    virtual std::string getTmpFilePath();
    virtual CDownloadGroup* getParentGroup();
    // Appends every channel of the file, whatever its state.
    virtual void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels);
    virtual void getOriginalFileDesc(CDownloadManager::FileDownloadDetails& details);
    virtual void getFileState(CTransferManagerBase::FileState& state);
    // Brings a failed file back: what it misses (channels, URL, paths) is fetched again.
    virtual void resetErrorState();
    // Detaches the channels; a canceled download loses its temporary file.
    virtual void uninitialize();
    // Deletes the file's own rows.
    virtual void removeFromDb();
    // Deletes the DownloadFilesDictionary and DownloadChannelsDictionary rows of the files with these
    // ids; nothing for an empty set.
    static void removeFromDb(std::set<std::string>& fileIds);

    // Channel events, on the channels' threads.
    virtual void onProgress(const long long& bytes);
    virtual void onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& event);

protected:
    // For stand-ins of a download file: no executor, no buffers.
    CDownloadFile();

    void preCancelNoLock() override;

private:
    // One posted run of the task (guarded by the file mutex). The executor drops a run that has not
    // started when the next one is queued; the next one then carries its flags too and is named here, so
    // that those waiting for the dropped run wait for that one instead.
    struct PostedTask
    {
        std::uint64_t sequence = 0;
        std::uint32_t flags = 0;
        bool started = false;
        bool ended = false;
        dt_error result = DT_SUCCESS;
        std::weak_ptr<PostedTask> replacedBy;
        Poco::SharedPtr<TaskEndNotification> notification;
    };
    // The flags of a run and the record it belongs to.
    class CPostedParams : public CTaskParams
    {
    public:
        CPostedParams(std::uint32_t taskFlags, std::weak_ptr<PostedTask> posted)
            : CTaskParams(taskFlags), record(std::move(posted))
        {}
        std::weak_ptr<PostedTask> record;
    };
    // One part as it was built, to judge a temporary file against the parts recorded as done.
    struct PartRecord
    {
        ITransferChannel* channel = nullptr;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    using Lock = std::unique_lock<Poco::FastMutex>;

    bool createBufferManager(std::uint64_t bufferSize);
    void copyDetails(const CDownloadManager::FileDownloadDetails& details);
    void setOwner(std::string& bucketId, std::string& bucketToken, CDownloadGroup* group);
    bool isInitialDownloadUrlValid() const;
    bool generateActualFilePath();
    void generateTmpFilePath();
    bool isInsideFolder(const std::string& path) const;
    bool checkIfDownloadRequired();
    void setChannelFilePath();
    dt_error initChanels(bool hasManifest, ManifestFile& manifest, const std::string& eTag);
    dt_error initChannelsFromManifest(ManifestFile& manifest);
    dt_error initChannelWithEtag(const std::string& eTag);
    dt_error initChannelsGeneric();
    Poco::SharedPtr<ITransferChannel> createChannel(std::uint64_t offset, std::uint64_t size, std::uint32_t index,
                                                    bool isNew, const std::string& checksum);
    dt_error checkManifest(ManifestFile& manifest) const;
    void initiateUrlRefreshIfRequired(Lock& lock);
    dt_error createLocalFile();
    bool tmpFileFitsDoneParts();
    void forgetDoneParts();

    // Posts the task with these flags (merged with those of a run not started yet) and makes it the
    // current run before the file mutex is let go, so that whoever looks next waits for it; the mutex is
    // held on entry and on return, and released meanwhile. record: the run's record, made by the caller
    // when it must know the run before it is posted.
    void postTask(std::uint32_t flags, Lock& lock, std::shared_ptr<PostedTask> record = nullptr);
    // Waits (file mutex released meanwhile) for the run, by default the current one, following the
    // runs that replace it.
    dt_error waitForTask(Lock& lock, std::shared_ptr<PostedTask> task = nullptr);

    void getFileStateInternal(CTransferManagerBase::FileState& state);
    bool allChannelsCompleted();
    // Size check, rename over the final name, modification time; status and error type into state.
    // False when the temporary file does not hold the whole file.
    bool finishDownload(CTransferManagerBase::FileState& state);
    bool verifyDownloadedFileSize();
    bool changeNameToOrigianl();
    void setLastModified();
    // Drops the parts of a restored file whose temporary file cannot be completed, so that a resume
    // fetches the file again.
    void discardParts(std::list<Poco::SharedPtr<ITransferChannel>>& released);
    void subscribeChannelCallback(ITransferChannel& channel);
    void uninitChannelCallback(ITransferChannel& channel);
    void onProgressEvent(const void* sender, const long long& bytes);
    void report(Lock& lock, long long delta, CTransferManagerBase::FileState& state, bool cancel);

    std::string m_fileId;
    std::string m_relativePath;
    std::uint64_t m_size = 0;
    std::uint64_t m_modified = 0;
    std::string m_checksumText;
    std::string m_url;
    std::uint64_t m_urlExpires = 0;
    CDownloadGroup* m_group = nullptr;
    std::string m_bucketId;
    // Only for the service's download-details call; never logged.
    std::string m_bucketToken;
    int m_groupId = 0;
    std::string m_finalPath;
    std::string m_tmpPath;
    std::unique_ptr<CFileChannelsInfo> m_channels;
    std::vector<PartRecord> m_parts;
    bool m_downloadRequired = true;
    std::uint64_t m_bytesDone = 0;
    CTransferProgressTracker m_progressTracker;
    bool m_removeTmpOnRelease = false;
    bool m_finished = false;
    // A restored file whose parts were all done: its completion runs when it is prepared.
    bool m_awaitingCompletion = false;
    // Set by uninitialize: channel events are ignored from then on.
    bool m_detached = false;
    Poco::SharedPtr<CDownloadFilesDbInfo> m_filesTable;
    Poco::SharedPtr<ITransferBufferManager> m_bufferManager;
    std::shared_ptr<CTrasfersAsyncTasksExecutor> m_executor;
    std::shared_ptr<PostedTask> m_currentTask;
    // The run fetching a fresh URL that concurrent requests share.
    std::shared_ptr<PostedTask> m_refreshTask;
    std::uint64_t m_taskSequence = 0;
    // The latest run handed to the executor; an earlier one that comes to the executor after it is not
    // queued (the later one carries its flags).
    std::uint64_t m_lastQueuedSequence = 0;
    // Flags of a posted run that has not started yet.
    std::uint32_t m_pendingFlags = 0;
    std::uint64_t m_partSize = 0;
    std::string m_downloadFolder;
    std::unique_ptr<CFileChecksum> m_checksum;
    std::condition_variable_any m_taskChanged;
    Poco::FastMutex m_postMutex;
    Poco::FastMutex m_reportMutex;
    // How channel events reach the file: closed by uninitialize, so that no event enters the file
    // afterwards, and waited for by the destructor until no event is still inside it.
    std::shared_ptr<CDownloadFileEventGate> m_eventGate;
};

} // namespace bm_transfers
