#pragma once

#include "bm-transfers/Engine/ITransferEngineCallback.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <Poco/SharedPtr.h>

#include <list>
#include <vector>

namespace bm_transfers
{

class CUploadGroup;
class IUploadFile;

// The requests an upload group posts to its engine. Every list, vector and description is copied into
// the request, so the caller may change or release its own as soon as the call returns.
class IUploadEngineCallback : public virtual ITransferEngineCallback
{
public:
    ~IUploadEngineCallback() override = default;

    virtual void requestUploadCancel(std::list<Poco::SharedPtr<IUploadFile>>& files) = 0;
    virtual void requestUploadPause(std::list<Poco::SharedPtr<IUploadFile>>& files) = 0;
    virtual void requestUploadResume(std::list<Poco::SharedPtr<IUploadFile>>& files) = 0;
    // Drops a file the service no longer accepts from its group.
    virtual void requestFileDequeue(int groupId, CUploadManager::FileDesc& file) = 0;
    // Adds the channels of a file that had failed, parked, ahead of the group's resume.
    virtual void requestFileAddPaused(Poco::SharedPtr<IUploadFile>& file) = 0;
    // The group was marked and is empty: the engine lets it go.
    virtual void requestGroupRemove(CUploadGroup* group) = 0;
    // No more files will be queued in the group.
    virtual void requestGroupMark(CUploadGroup* group) = 0;
    virtual void requestFilesInitialize(CUploadGroup* group, std::vector<CUploadManager::FileDesc>& files) = 0;
    // A resumed group whose files are not in transfer has work again.
    virtual void filesAddedToGroup(CUploadGroup* group) = 0;
};

} // namespace bm_transfers
