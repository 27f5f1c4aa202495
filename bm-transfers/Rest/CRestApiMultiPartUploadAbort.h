#pragma once

#include "bm-transfers/Rest/CRestApiMultiPartUploadBase.h"

namespace bm_transfers
{

// Gives a multi-part upload up.
class CRestApiMultiPartUploadAbort : public CRestApiMultiPartUploadBase
{
public:
    using CRestApiMultiPartUploadBase::receiveResponse;
    using CRestApiMultiPartUploadBase::sendRequest;

    virtual dt_error sendRequest(CRestApiMultiPartUploadBase::RequestDetails& details);
    // The echo check only.
    virtual dt_error receiveResponse();
};

} // namespace bm_transfers
