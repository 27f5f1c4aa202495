#pragma once

#include "bm-transfers/Rest/BucketStatus.h"
#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// The state of a bucket: GET /api/v2/bucket/<id>?token=<token>&detail=false.
class CRestApiBucketStatusRetrieve : public CRestApiCallBase
{
public:
    struct RequestDetails
    {
        std::string bucketId;
        std::string bucketToken;
    };
    struct ResponseDetails
    {
        std::uint64_t creationTime = 0; // milliseconds since the epoch
        BucketStatus status = BUCKET_STATUS_UNKNOWN;
        bool uploadAllowed = true;
    };

    using CRestApiCallBase::receiveResponse;
    using CRestApiCallBase::sendRequest;

    virtual dt_error sendRequest(RequestDetails& details);
    // 0 with the bucket's state. A 404 or 410 reply means the bucket is gone: 0 with DELETED. Any other
    // refusal (401, 408, 429, ...) says nothing about the bucket: 12, status left as it was.
    virtual dt_error receiveResponse(ResponseDetails& details);

    static BucketStatus statusStringToStatus(const std::string& status);
    static void generatePath(std::string& path, RequestDetails& details);

private:
    std::string m_bucketId;
};

} // namespace bm_transfers
