#pragma once

#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// Where to download a file from:
// GET /api/v2/bucket/<bucket>/file/<file>/download?action=DOWNLOAD&token=<token>&redirect=false.
class CRestApiDownloadDetails : public CRestApiCallBase
{
public:
    struct RequestDetails
    {
        std::string bucketId;
        std::string fileId;
        std::string bucketToken;
    };
    struct ResponseDetails
    {
        std::string manifestUrl; // empty when the file has none
        std::string downloadUrl;
        std::string md5Digest; // MD5 hex, or a multi-part ETag
        std::uint64_t expires = 0;
    };

    using CRestApiCallBase::receiveResponse;
    using CRestApiCallBase::sendRequest;

    virtual dt_error sendRequest(RequestDetails& details);
    virtual dt_error receiveResponse(ResponseDetails& details);
    static void generatePath(std::string& path, RequestDetails& details);

private:
    std::string m_bucketId;
    std::string m_fileId;
};

} // namespace bm_transfers
