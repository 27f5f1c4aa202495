#pragma once

#include "bm-transfers/Managers/CUploadManager.h"

#include <cstdint>
#include <memory>

namespace bm_transfers
{

class CTrasfersAsyncTasksExecutor;
class CUploadGroup;
class IUploadFile;

// Makes the file objects of an upload group: a multi-part file for a file larger than the part size,
// else a single-part one. The upload files plug their factory in here; the group manager hands it to
// every upload group through the creation record. Each create calls the new file's
// onAfterCreated(restored) and answers an object the caller owns, or null when none could be made.
class IUploadFileFactory
{
public:
    virtual ~IUploadFileFactory() = default;

    // A file queued now (restored false) or restored without stored parts (restored true).
    virtual IUploadFile* create(CUploadManager::FileDesc& desc, CUploadGroup* group, std::uint64_t partSize,
                                std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, bool restored) = 0;
    // A file restored with its stored parts: more than one part gives a multi-part file.
    virtual IUploadFile* create(CUploadManager::FileDesc& desc, CUploadGroup* group, std::uint32_t storedPartCount,
                                std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor) = 0;
};

} // namespace bm_transfers
