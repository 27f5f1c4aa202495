#pragma once

#include "bm-transfers/Downloads/CDownloadFile.h"
#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Groups/CGroupBase.h"
#include "bm-transfers/Managers/CDownloadManager.h"

#include <Poco/SharedPtr.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bm_transfers
{

class CDatabase;
class CDbDownloadGroupInfoAggregator;
class IDownloadEngineCallback;
class IDownloadFileFactory;

// The files of one bucket fetched into one local folder. Unlike an upload group it has no mark that
// closes its queue and may complete at any time; it chooses its folder when it is created, creates and
// initialises its file objects when files are queued, keeps the application's group parameters, has a
// start-up step and sends no progress to the service.
//
// Locks: the group mutex of CGroupBase guards everything here except m_cancelRequested, which is read
// without it (a report that arrives while the group is being canceled is dropped).
class CDownloadGroup
    : public CGroupBase<CDownloadManager::ICallback, CDownloadFile, CDownloadManager::FileDownloadDetails>
{
public:
    using TransferGroupInitParams = DownloadGroupInitParams;
    using FileDownloadDetails = CDownloadManager::FileDownloadDetails;

    explicit CDownloadGroup(TransferGroupInitParams& params);
    ~CDownloadGroup() override;

    void queueFiles(std::vector<FileDownloadDetails>& files);
    void dequeueFile(std::vector<FileDownloadDetails>& files);
    // The next queued file, prepared, for the engine; null when there is none or the group may not run.
    Poco::SharedPtr<CDownloadFile> popFileForTransfer();
    // The engine is done with the file (id empty: read from the file).
    void removeFileTransfered(CDownloadFile* file, const std::string& fileId);
    // A file's report from its own thread.
    void onDownloadProgress(std::string& fileId, long long delta, CTransferManagerBase::FileState& state,
                            bool cancelOnError);
    bool isEmpty();
    bool isPaused() override;
    bool isCanceled();
    void getGroupState(CDownloadManager::GroupState& out);
    std::shared_ptr<std::map<std::string, std::string>> getGroupInfoParams();
    // Not set by anything; 0.
    std::uint64_t getExpirationDate();
    std::string getDownloadFolder();

    void startup() override;
    void loadInfoFromDb() override;
    void cancelGroup() override;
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
    // The engine's initialize-files request runs initFiles on the engine's thread.
    friend class CDownloadEngine;

    void initFiles(std::vector<FileDownloadDetails>& files);
    dt_error initNewFileInQueue(FileDownloadDetails& details, bool addAsPending, Poco::SharedPtr<CDownloadFile>* out);
    bool initNewFileWithErrorEvent(FileDownloadDetails& details, bool viaProgress, bool directEvent, bool addAsPending,
                                   Poco::SharedPtr<CDownloadFile>* out);
    dt_error prepareFileForTransfer(Poco::SharedPtr<CDownloadFile> file, FileDownloadDetails details, bool viaProgress);
    void removeFileTransferedNoLock(CDownloadFile* file, const std::string& fileId);
    bool onDownloadProgressNoLock(std::string& fileId, long long delta, CTransferManagerBase::FileState& state,
                                  bool cancelOnError);
    void sendEventDueToFileError(FileDownloadDetails& details, bool viaProgress, dt_error error);
    void prepareErroredDownloadsToResume();

    std::atomic<bool> m_cancelRequested{false};
    std::uint64_t m_expirationDate = 0;
    std::uint64_t m_minMultipartSize;
    std::string m_downloadFolder;
    CDownloadManager::GroupState m_state;
    // Not owned; may be null.
    IDownloadEngineCallback* m_engineCallback;
    CDatabase* m_database;
    Poco::SharedPtr<CDbDownloadGroupInfoAggregator> m_groupsStore;
    std::shared_ptr<IDownloadFileFactory> m_fileFactory;
    // Monotonic microseconds of the last queueing.
    std::atomic<std::uint64_t> m_queueStamp;
    // A resume found a failed file whose channels the engine still holds: when the engine has removed
    // them, the group posts another resume instead of waiting for that on the engine's thread.
    bool m_resumeAfterReinit = false;
};

} // namespace bm_transfers
