#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Groups/CGroupBase.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Rest/CFileProgressSenderHelper.h"
#include "bm-transfers/Uploads/IUploadFile.h"

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bm_transfers
{

class CDatabase;
class CGroupsDbInfo;
class IUploadEngineCallback;
class IUploadFileFactory;

// All files the user sends into one bucket: the queue of files with its mark that no more will come,
// the hand-over of prepared files to the upload engine, file reports to the subscriber and to the
// service, removal of finished or dequeued files, pause, resume with re-initialisation of failed files,
// cancel, and the group's rows in the upload tables.
//
// Locks: the group mutex of CGroupBase guards everything here except m_cancelRequested, which cancel
// sets first, without the lock, so that a preparation loop on the engine thread stops early.
class CUploadGroup : public CGroupBase<CUploadManager::ICallback, IUploadFile, CUploadManager::FileDesc>
{
public:
    using TransferGroupInitParams = UploadGroupInitParams;
    using FileDesc = CUploadManager::FileDesc;

    explicit CUploadGroup(TransferGroupInitParams& params);
    ~CUploadGroup() override;

    void queueFiles(std::vector<FileDesc>& files);
    void queueFilesNoLock(std::vector<FileDesc>& files, bool addAsPending, std::vector<FileDesc>* queued);
    void dequeueFile(std::vector<FileDesc>& files);
    // post true: asks the engine to mark the group; false (the engine's thread): marks it now.
    void markQueue(bool post);
    void unmarkQueue();
    bool isQueueMarked();
    bool isEmpty();
    bool isPaused() override;
    bool isCanceled();

    // The next queued file, prepared, for the engine; null when there is none or the group may not send.
    Poco::SharedPtr<IUploadFile> popFileForUpload();
    // The engine is done with the file (id empty: read from the file).
    void removeFileUploaded(IUploadFile* file, const std::string& fileId);
    // A file's report from its own thread.
    void onUploadProgress(std::string& fileId, long long delta, CTransferManagerBase::FileState& state,
                          bool cancelOnError);
    // The service no longer accepts the file: the engine is asked to dequeue it.
    void onFileNoLongerInQueue(FileDesc& desc);
    int getGroupState(CUploadManager::GroupState& out);

    void cancelGroup() override;
    void loadInfoFromDb() override;
    bool completeGroup();
    void updateGroupEmptyFlag();

protected:
    using CGroupBase::updateGroupEmptyFlag;
    using CGroupBase::updateGroupState;

    void onResume() override;
    bool updateGroupState(bool send, CTransferManagerBase::FileStatus event) override;
    void updateGroupState(CTransferManagerBase::GroupStatus status, transfer_defs::GroupErrorType error) override;
    void onPause() override;
    ITransferEngineCallback* getEngineCallback() override;
    void onRetryCounterChanged() override;
    bool isGroupCompleteAllowed() override;
    void removeFromDb() override;

private:
    bool queueFileInternal(FileDesc& desc, bool addAsPending, Poco::SharedPtr<IUploadFile>* out);
    void getFileParamsByUrl(std::string& url, std::uint64_t& size, std::uint64_t& lastModified);
    dt_error prepareFileForUpload(Poco::SharedPtr<IUploadFile> file, FileDesc desc, bool viaProgress);
    void removeFileUploadedNoLock(IUploadFile* file, const std::string& fileId);
    bool onUploadProgressNoLock(std::string& fileId, long long delta, CTransferManagerBase::FileState& state,
                                bool cancelOnError);
    void sendEventDueToFileError(FileDesc& desc, long long size, bool viaProgress, dt_error error, bool cancelOnError);
    void markGroupAsCompleted();
    void prepareErroredUploadsToResume();
    IUploadFile* createFile(FileDesc& desc, bool restored);

    bool m_verifyUploads;
    std::atomic<bool> m_cancelRequested{false};
    std::uint64_t m_minMultipartSize;
    CUploadManager::GroupState m_state;
    // Not owned; may be null.
    IUploadEngineCallback* m_engineCallback;
    CDatabase* m_database;
    Poco::SharedPtr<CGroupsDbInfo> m_groupsTable;
    CFileProgressSenderHelper m_progressSender;
    std::shared_ptr<IUploadFileFactory> m_fileFactory;
    // A resume found a failed file whose channels the engine still holds: when the engine has removed
    // them, the group posts another resume instead of waiting for that on the engine's thread.
    bool m_resumeAfterReinit = false;
};

} // namespace bm_transfers
