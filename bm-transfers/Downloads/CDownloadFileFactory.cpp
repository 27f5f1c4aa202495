/*
 * Allocates download files through the factory interface and leaves initialising or restoring them
 * to the caller.
 */
#include "bm-transfers/Downloads/CDownloadFileFactory.h"

#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Downloads/CDownloadFile.h"

#include <new>

namespace bm_transfers
{

Poco::SharedPtr<CDownloadFile> CDownloadFileFactory::create(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor,
                                                            std::uint64_t minMultipartSize)
{
    // Failed allocation gives a null pointer here, not std::bad_alloc, so callers must check.
    return Poco::SharedPtr<CDownloadFile>(new (std::nothrow) CDownloadFile(executor, minMultipartSize));
}

} // namespace bm_transfers
