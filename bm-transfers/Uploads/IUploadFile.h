#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Uploads/ITransferFile.h"

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

class CUploadGroup;

// One local file queued to an upload group, as the group, the upload engine and the upload channels
// drive it. ITransferFile is a virtual base, so that an upload file holds exactly one.
class IUploadFile : public virtual ITransferFile
{
public:
    // Right after construction: a new file queues its preparation task; a restored one does nothing.
    virtual void onAfterCreated(bool restored) = 0;
    // Builds the file's channels; prepareForUpload() calls it with false.
    virtual dt_error initialize(bool) = 0;
    // Releases the channels, the memory pool and the file watcher.
    virtual void uninitialize() = 0;
    // After uninitialize: waits until no report of this file is still inside its group. The group's
    // destructor calls it without the group lock, so that a report in flight never reaches a freed group.
    virtual void awaitGroupReports() {}
    // Rebuilds the file's parts from its stored rows.
    virtual void initFromDb(std::string& uploadId, bool groupPaused, bool fileCompleted) = 0;
    // 0 when prepared, 10 when the local file changed since it was queued, another code otherwise.
    virtual dt_error prepareForUpload() = 0;
    virtual bool isPrepareForUploadRequired() = 0;
    virtual std::uint64_t getFileSize() = 0;
    virtual void getOriginalFileDesc(CUploadManager::FileDesc& desc) = 0;
    virtual void onProgress(const long long& bytes) = 0;
    // Appends every channel of the file, whatever its state.
    virtual void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
    // The group the file was created for; not owned.
    virtual CUploadGroup* getParentGroup() = 0;
    virtual dt_error removeFromDb() = 0;
    virtual void resetErrorState() = 0;
    virtual void getFileState(CTransferManagerBase::FileState& state) = 0;
    // Asked by an upload channel before every connection attempt: may replace the part's URL, its
    // request headers and the raw MD5 bytes of the whole file. A multi-part file answers 0 and changes
    // nothing; a single-part file waits for its details.
    virtual dt_error refreshUploadDetails(std::string& url, std::vector<std::pair<std::string, std::string>>& headers,
                                          std::vector<unsigned char>& md5) = 0;
};

} // namespace bm_transfers
