#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Uploads/ITransferFile.h"

#include <string>

namespace bm_transfers
{

// What a download channel asks of the download file it belongs to: the file's download URL. The
// download file implements it beside ITransferFile, which is a virtual base of both.
class IDownloadFile : public virtual ITransferFile
{
public:
    // Writes a usable URL into `url` and answers 0; with force, or when the file's URL expired, it asks
    // the service for a fresh one first (several channels asking at once share one request). Any other
    // answer leaves `url` as it was.
    virtual dt_error refreshDownloadUrl(std::string& url, bool force) = 0;
};

} // namespace bm_transfers
