#pragma once

#include "bm-transfers/Downloads/IDownloadFile.h"
#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Managers/CDownloadManager.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <list>
#include <set>
#include <string>

namespace bm_transfers
{

class CDownloadGroup;
class ITransferChannel;

// One file of a download group, as the group and the download engine drive it. The operations the
// group calls are declared here; the download file supplies them, and group tests supply their own.
class CDownloadFile : public IDownloadFile
{
public:
    ~CDownloadFile() override = default;

    // Sets the file up for the group's folder and queues its preparation; 2 when its buffer manager
    // cannot be made, else 0.
    virtual dt_error initialize(std::string& bucketId, std::string& bucketToken, std::string& folder,
                                CDownloadManager::FileDownloadDetails& details, CDownloadGroup* group,
                                std::uint64_t reserved) = 0;
    // Restores a stored file and its parts.
    virtual void initFromDb(std::string& bucketId, std::string& bucketToken, std::string& folder,
                            std::string& tmpFileName, CDownloadGroup* group,
                            CDownloadManager::FileDownloadDetails& details, std::uint64_t reserved) = 0;
    // True while the file must still be prepared before its channels can run.
    virtual bool isPrepareForUploadRequired() = 0;
    // Waits for the preparation and prepares the local files: 0 when ready, 6 when the local file is
    // already complete, another code on failure.
    virtual dt_error prepareForTransfer() = 0;
    // The temporary file the data goes into, stored with the file's row.
    virtual std::string getTmpFilePath() = 0;
    // The group the file was created for; not owned.
    virtual CDownloadGroup* getParentGroup() = 0;
    // Appends every channel of the file, whatever its state.
    virtual void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels) = 0;
    virtual void getOriginalFileDesc(CDownloadManager::FileDownloadDetails& details) = 0;
    // Bytes done, size, speed, time left, percentage; COMPLETED when all its parts are done.
    virtual void getFileState(CTransferManagerBase::FileState& state) = 0;
    // Clears the file's failure so that it can be resumed.
    virtual void resetErrorState() = 0;
    // Releases the file's channels and buffers.
    virtual void uninitialize() = 0;
    // Deletes the file's own rows.
    virtual void removeFromDb() = 0;

    // Deletes the DownloadFilesDictionary and DownloadChannelsDictionary rows of the files with these
    // ids; nothing for an empty set.
    static void removeFromDb(std::set<std::string>& fileIds);
};

} // namespace bm_transfers
