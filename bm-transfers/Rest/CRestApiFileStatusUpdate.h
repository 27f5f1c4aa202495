#pragma once

#include "bm-transfers/Rest/CRestApiFileDetailsBaseWToken.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// Tells the service a file's status and upload progress: POST /api/v2/bucket/<bucket>/file/<file>/status.
class CRestApiFileStatusUpdate : public CRestApiFileDetailsBaseWToken
{
public:
    struct RequestDetails
    {
        enum FileStatus
        {
            INITIALIZED = 0,
            UPLOADING = 1,
            SYNCING = 2,
            COMPLETED = 3,
            CANCELLED = 4,
            DELETED = 5,
            EXPIRED = 6
        };

        std::string fileId;
        std::string bucketId;
        std::string bucketToken;
        std::uint64_t progress = 0;
        FileStatus status = INITIALIZED;
    };

    using CRestApiFileDetailsBaseWToken::receiveResponse;
    using CRestApiFileDetailsBaseWToken::sendRequest;

    // 1 without sending anything for a status outside the seven words.
    virtual dt_error sendRequest(RequestDetails& details);
    // The echo check only.
    virtual dt_error receiveResponse();

    static bool statusToString(RequestDetails::FileStatus status, std::string& word);
};

} // namespace bm_transfers
