#pragma once

#include "bm-transfers/Rest/CRestApiMultiPartUploadBase.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

// Opens a multi-part upload: announces the file and its parts, receives the upload id and one upload
// URL with headers per part.
class CRestApiMultiPartUploadInitialize : public CRestApiMultiPartUploadBase
{
public:
    struct RequestDetails : CRestApiMultiPartUploadBase::RequestDetails
    {
        struct Part
        {
            std::uint32_t number = 0;
            std::uint64_t size = 0;
            std::string md5Digest; // empty sends null
        };
        std::string md5Digest; // the whole file's; empty sends null
        std::uint64_t size = 0;
        std::vector<Part> parts;
    };
    struct Response
    {
        struct Part
        {
            std::string uploadUrl;
            std::uint64_t expires = 0;
            std::vector<std::pair<std::string, std::string>> headers;
            std::int32_t number = 0;
        };
        std::string uploadId;
        std::vector<Part> parts;
    };

    CRestApiMultiPartUploadInitialize();

    using CRestApiMultiPartUploadBase::receiveResponse;
    using CRestApiMultiPartUploadBase::sendRequest;

    virtual dt_error sendRequest(RequestDetails& details);
    // 0 with the upload id and the parts in the reply's order; 2 without "uploadId" or
    // "partUploadDetails".
    virtual dt_error receiveResponse(Response& response);

    static transfer_defs::TransferTimeouts generateTimeouts();
};

} // namespace bm_transfers
