#pragma once

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <memory>

namespace bm_transfers
{

class CDownloadFile;
class CTrasfersAsyncTasksExecutor;

// Makes the file objects of a download group, not yet initialised. The download files plug their
// factory in here; the group manager hands it to every download group through the creation record.
class IDownloadFileFactory
{
public:
    virtual ~IDownloadFileFactory() = default;

    // A new file, or null when none could be made.
    virtual Poco::SharedPtr<CDownloadFile> create(std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor,
                                                  std::uint64_t minMultipartSize) = 0;
};

} // namespace bm_transfers
