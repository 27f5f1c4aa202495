#pragma once

#include "bm-transfers/Uploads/IUploadFileFactory.h"

namespace bm_transfers
{

// Chooses the kind of each upload file: multi-part above the group's minimum multi-part size, or, for
// a file restored with its stored parts, when it had more than one part; single-part otherwise.
class CUploadFileFactory : public IUploadFileFactory
{
public:
    // Part size of a restored multi-part file; its stored parts decide the real sizes.
    static constexpr std::uint64_t RESTORED_PART_SIZE = 5242880;

    IUploadFile* create(CUploadManager::FileDesc& desc, CUploadGroup* group, std::uint64_t minMultipartSize,
                        std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, bool restored) override;
    IUploadFile* create(CUploadManager::FileDesc& desc, CUploadGroup* group, std::uint32_t storedPartCount,
                        std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor) override;
};

} // namespace bm_transfers
