#pragma once

#include "bm-transfers/Rest/CRestApiFileDetailsBaseWToken.h"

#include <string>

namespace bm_transfers
{

// A call of a multi-part upload: POST /api/v2/bucket/<bucket>/file/<file>/upload/multipart/<command>
// with the upload id, the token and both ids in the body.
class CRestApiMultiPartUploadBase : public CRestApiFileDetailsBaseWToken
{
public:
    struct RequestDetails
    {
        std::string fileId;
        std::string bucketId;
        std::string bucketToken;
        std::string uploadId; // empty (sent as null) until the service gave one
    };

    using CRestApiFileDetailsBaseWToken::CRestApiFileDetailsBaseWToken;
    using CRestApiFileDetailsBaseWToken::receiveResponse;
    using CRestApiFileDetailsBaseWToken::sendRequest;

    virtual dt_error sendRequest(RequestDetails& details, Json::Value& body, const std::string& command);
    virtual void generatePath(std::string& path, RequestDetails& details, const std::string& command);
};

} // namespace bm_transfers
