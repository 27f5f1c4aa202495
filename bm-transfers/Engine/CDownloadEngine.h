#pragma once

#include "bm-transfers/Engine/CTransferEngineBase.h"
#include "bm-transfers/Engine/IDownloadEngineCallback.h"
#include "bm-transfers/Managers/CDownloadManager.h"

#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <list>
#include <vector>

namespace bm_transfers
{

class CDownloadFile;
class CDownloadGroup;
class CDownloadGroupManager;

// The download manager's engine, built like the upload engine: runs the download channels of the
// download groups, answers the groups' requests, and hands each file back to its group when its last
// channel is gone; a group that is then empty leaves the group manager (downloads have no mark).
class CDownloadEngine : public Poco::Runnable, public IDownloadEngineCallback, public CTransferEngineBase
{
public:
    // Payload of the initialize-files request.
    struct FileInitInfo
    {
        CDownloadGroup* group = nullptr;
        std::vector<CDownloadManager::FileDownloadDetails> files;
    };

    // The worker is not started here.
    CDownloadEngine(CDownloadGroupManager& manager, unsigned maxConcurrent, unsigned maxRetries,
                    std::uint64_t maxSpeed);
    ~CDownloadEngine() override;

    void init();
    // Stops every running channel and waits until the worker has ended. Not on the worker thread.
    void uninit();
    // Bytes per second, 0 for none; above the 32-bit range the largest 32-bit limit.
    void setMaxDownloadSpeed(std::uint64_t bytesPerSecond);

    void requestDownloadCancel(std::list<Poco::SharedPtr<CDownloadFile>>& files) override;
    void requestDownloadPause(std::list<Poco::SharedPtr<CDownloadFile>>& files) override;
    void requestDownloadResume(std::list<Poco::SharedPtr<CDownloadFile>>& files) override;
    void requestFileAddPaused(Poco::SharedPtr<CDownloadFile>& file) override;
    void requestGroupRemove(CDownloadGroup* group) override;
    void requestFilesInit(CDownloadGroup* group, std::vector<CDownloadManager::FileDownloadDetails>& files) override;

protected:
    void run() override;
    bool handleRequest(RequestType type, Poco::Any& payload) override;
    ITransferFile* getFileToTransferFromGroup(GroupPtr& group) override;
    void onFileChannelsGoneNoLock(ITransferFile* file) override;

private:
    using FileList = std::list<Poco::SharedPtr<CDownloadFile>>;

    void handleFilesCancel(Poco::Any& payload);
    void handlePauseRequest(Poco::Any& payload);
    void handleResume(Poco::Any& payload);
    void handleFileAddPaused(Poco::Any& payload);
    void handleFilesInitialize(Poco::Any& payload);
};

} // namespace bm_transfers
