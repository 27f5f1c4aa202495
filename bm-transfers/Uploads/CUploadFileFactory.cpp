/*
 * Creates the upload file object that suits a file and finishes its setup through onAfterCreated
 * before handing it out. One overload decides by the file's size, the other by how many stored
 * parts it had; both answer null when the allocation fails.
 */
#include "bm-transfers/Uploads/CUploadFileFactory.h"

#include "bm-transfers/Uploads/CUploadFileMultiPart.h"
#include "bm-transfers/Uploads/CUploadFileSinglePart.h"

#include <new>

namespace bm_transfers
{

IUploadFile* CUploadFileFactory::create(CUploadManager::FileDesc& desc, CUploadGroup* group,
                                        std::uint64_t minMultipartSize,
                                        std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, bool restored)
{
    CUploadFileBase* file = nullptr;
    // Strictly greater: with a minimum of 5242880, a file of exactly that size goes whole, while
    // one of 5242881 bytes is cut into 5242880 and 1.
    if (desc.fileSize > minMultipartSize)
        file = new (std::nothrow) CUploadFileMultiPart(desc, group, executor, 0, minMultipartSize);
    else
        file = new (std::nothrow) CUploadFileSinglePart(desc, group, executor, 0);
    if (!file)
        return nullptr;
    // Called after construction, so virtual calls made in it reach the derived kind.
    file->onAfterCreated(restored);
    return file;
}

IUploadFile* CUploadFileFactory::create(CUploadManager::FileDesc& desc, CUploadGroup* group,
                                        std::uint32_t storedPartCount,
                                        std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor)
{
    CUploadFileBase* file = nullptr;
    if (storedPartCount > 1)
        file = new (std::nothrow) CUploadFileMultiPart(desc, group, executor, 0, RESTORED_PART_SIZE);
    else
        file = new (std::nothrow) CUploadFileSinglePart(desc, group, executor, 0);
    if (!file)
        return nullptr;
    file->onAfterCreated(true);
    return file;
}

} // namespace bm_transfers
