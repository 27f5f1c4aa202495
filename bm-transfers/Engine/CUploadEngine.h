#pragma once

#include "bm-transfers/Engine/CTransferEngineBase.h"
#include "bm-transfers/Engine/IUploadEngineCallback.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <list>
#include <vector>

namespace bm_transfers
{

class CGroupManager;
class CUploadGroup;
class IUploadFile;

// The upload manager's engine: runs the upload channels of the upload groups, answers the requests the
// groups post, and hands each file back to its group when its last channel is gone; a marked or
// canceled group that is then empty leaves the group manager.
class CUploadEngine : public Poco::Runnable, public IUploadEngineCallback, public CTransferEngineBase
{
public:
    // Payload of the initialize-files request.
    struct FileInitInfo
    {
        CUploadGroup* group = nullptr;
        std::vector<CUploadManager::FileDesc> files;
    };
    // Payload of the drop-a-file request.
    struct FileDequeuInfo
    {
        int groupId = -1;
        CUploadManager::FileDesc file;
    };

    // The worker is not started here.
    CUploadEngine(CGroupManager& manager, unsigned maxConcurrent, unsigned maxRetries, std::uint64_t maxSpeed);
    ~CUploadEngine() override;

    void init();
    // Stops every running channel and waits until the worker has ended. Not on the worker thread.
    void uninit();
    // Bytes per second, 0 for none; above the 32-bit range the largest 32-bit limit.
    void setMaxUploadSpeed(std::uint64_t bytesPerSecond);

    void requestUploadCancel(std::list<Poco::SharedPtr<IUploadFile>>& files) override;
    void requestUploadPause(std::list<Poco::SharedPtr<IUploadFile>>& files) override;
    void requestUploadResume(std::list<Poco::SharedPtr<IUploadFile>>& files) override;
    void requestFileDequeue(int groupId, CUploadManager::FileDesc& file) override;
    void requestFileAddPaused(Poco::SharedPtr<IUploadFile>& file) override;
    void requestGroupRemove(CUploadGroup* group) override;
    void requestGroupMark(CUploadGroup* group) override;
    void requestFilesInitialize(CUploadGroup* group, std::vector<CUploadManager::FileDesc>& files) override;
    void filesAddedToGroup(CUploadGroup* group) override;

protected:
    void run() override;
    bool handleRequest(RequestType type, Poco::Any& payload) override;
    ITransferFile* getFileToTransferFromGroup(GroupPtr& group) override;
    void onFileChannelsGoneNoLock(ITransferFile* file) override;

private:
    using FileList = std::list<Poco::SharedPtr<IUploadFile>>;

    void handleFilesCancel(Poco::Any& payload);
    void handlePauseRequest(Poco::Any& payload);
    void handleResume(Poco::Any& payload);
    void handleFileAddPaused(Poco::Any& payload);
    void handleGroupMark(Poco::Any& payload);
    void handleFileDequeue(Poco::Any& payload);

    CGroupManager& m_uploadGroups;
};

} // namespace bm_transfers
