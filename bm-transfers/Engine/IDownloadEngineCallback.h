#pragma once

#include "bm-transfers/Engine/ITransferEngineCallback.h"
#include "bm-transfers/Managers/CDownloadManager.h"

#include <Poco/SharedPtr.h>

#include <list>
#include <vector>

namespace bm_transfers
{

class CDownloadFile;
class CDownloadGroup;

// The requests a download group posts to its engine. Every list and vector is copied into the request,
// so the caller may change or release its own as soon as the call returns. Downloads have no mark, no
// dequeue of a refused file and no files-added notice.
class IDownloadEngineCallback : public virtual ITransferEngineCallback
{
public:
    ~IDownloadEngineCallback() override = default;

    virtual void requestDownloadCancel(std::list<Poco::SharedPtr<CDownloadFile>>& files) = 0;
    virtual void requestDownloadPause(std::list<Poco::SharedPtr<CDownloadFile>>& files) = 0;
    virtual void requestDownloadResume(std::list<Poco::SharedPtr<CDownloadFile>>& files) = 0;
    // Adds the channels of a file that had failed, parked, ahead of the group's resume.
    virtual void requestFileAddPaused(Poco::SharedPtr<CDownloadFile>& file) = 0;
    // The group is finished: the engine lets it go.
    virtual void requestGroupRemove(CDownloadGroup* group) = 0;
    virtual void requestFilesInit(CDownloadGroup* group, std::vector<CDownloadManager::FileDownloadDetails>& files) = 0;
};

} // namespace bm_transfers
