#pragma once

#include "bm-transfers/Rest/CRestApiMultiPartUploadBase.h"

#include <cstdint>

namespace bm_transfers
{

// Tells the service that every part of a multi-part upload arrived.
class CRestApiMultiPartUploadComplete : public CRestApiMultiPartUploadBase
{
public:
    struct RequestDetails : CRestApiMultiPartUploadBase::RequestDetails
    {
        std::uint32_t numberOfParts = 0;
    };

    using CRestApiMultiPartUploadBase::receiveResponse;
    using CRestApiMultiPartUploadBase::sendRequest;

    virtual dt_error sendRequest(RequestDetails& details);
    // The echo check only.
    virtual dt_error receiveResponse();
};

} // namespace bm_transfers
