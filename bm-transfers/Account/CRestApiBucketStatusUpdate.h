#pragma once

#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <string>

namespace bm_transfers
{

// Reports a bucket's state to the service.
class CRestApiBucketStatusUpdate : private CRestApiCallBase
{
public:
    struct RequestDetails
    {
        enum BucketStatus : int
        {
            INITIALIZED = 0,
            UPLOADING = 1,
            SYNCING = 2,
            COMPLETED = 3,
            EXPIRED = 4
        };
        std::string bucketId;
        std::string token;
        BucketStatus status = INITIALIZED;
    };

    // 1 without sending anything when the status has no name.
    dt_error sendRequest(const RequestDetails& details);
    // 0 when the reply names the bucket of the request, otherwise 2 (or the call's code).
    dt_error receiveResponse();

    // The status as the service spells it; false for a value without a name.
    static bool statusToString(RequestDetails::BucketStatus status, std::string& word);

private:
    std::string m_bucketId;
};

} // namespace bm_transfers
