#pragma once

#include "bm-transfers/Uploads/CUploadFileBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bm_transfers
{

// A file sent in one piece: one channel PUTs the whole file to the URL of the upload details the
// preparation task fetched, and the service's ETag must be the MD5 of the whole file, which the same
// task computes. The channel waits for both before every connection attempt.
class CUploadFileSinglePart : public CUploadFileBase
{
public:
    CUploadFileSinglePart(CUploadManager::FileDesc& desc, CUploadGroup* group,
                          std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, std::uint64_t bufferSize);
    ~CUploadFileSinglePart() override;

    dt_error initialize(bool) override;
    void resetErrorState() override;
    // Waits for the preparation task; its failure is the attempt's failure.
    dt_error refreshUploadDetails(std::string& url, Headers& headers, std::vector<unsigned char>& md5) override;
    // The details fetch, then the MD5 of the whole file.
    dt_error exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder& params) override;

protected:
    void onCancel() override;
    dt_error onBeforeUploadRestart() override;
    void onFileDetails(transfer_defs::FileUploadDetails&& details) override;

private:
    // Written by the preparation task before its end is signalled, read by the channel after it waited
    // (m_prepMutex guards them as well, so a replacement task never races a reader).
    std::string m_uploadUrl;
    Headers m_uploadHeaders;
    std::uint64_t m_urlExpires = 0;
    std::vector<unsigned char> m_md5;
};

} // namespace bm_transfers
