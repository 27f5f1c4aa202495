#pragma once

#include "bm-transfers/Downloads/IDownloadFileFactory.h"

namespace bm_transfers
{

// Makes the download files of the download groups.
class CDownloadFileFactory : public IDownloadFileFactory
{
public:
    Poco::SharedPtr<CDownloadFile> create(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor,
                                          std::uint64_t minMultipartSize) override;
};

} // namespace bm_transfers
