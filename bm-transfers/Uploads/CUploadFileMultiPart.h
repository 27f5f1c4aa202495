#pragma once

#include "bm-transfers/Uploads/CUploadFileBase.h"

#include <cstdint>
#include <map>

namespace bm_transfers
{

// A file sent in parts: cut into at most 1000 parts, announced to the service, which opens a multi-part
// upload and hands out one URL per part; each part goes on its own channel, and the service is told to
// assemble the file when every part is up.
class CUploadFileMultiPart : public CUploadFileBase
{
public:
    // Parts a file is cut into at most.
    static constexpr std::uint32_t MAX_PARTS = 1000;

    CUploadFileMultiPart(CUploadManager::FileDesc& desc, CUploadGroup* group,
                         std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, std::uint64_t bufferSize,
                         std::uint64_t partSize);
    ~CUploadFileMultiPart() override;

    // Opens the multi-part upload on the service and makes one channel per part it lists; 12 when the
    // service refused or its part list does not match the parts asked for.
    dt_error initialize(bool) override;
    // Every channel carries its own URL and headers.
    dt_error refreshUploadDetails(std::string& url, Headers& headers, std::vector<unsigned char>& md5) override;

protected:
    bool onComplete() override;
    void onCancel() override;
    bool partsNeedUploadId() const override { return true; }

private:
    std::uint64_t m_partSize;
    // Part number -> size, as asked for (engine thread, inside initialize only).
    std::map<std::uint32_t, std::uint64_t> m_partSizes;
};

} // namespace bm_transfers
