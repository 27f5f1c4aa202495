#pragma once

#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <string>

namespace bm_transfers
{

// A file call: POSTs a body carrying "fileId" and "bucketId" and accepts a reply only when its "file"
// echoes both ids.
class CRestApiFileDetailsBase : public CRestApiCallBase
{
public:
    using CRestApiCallBase::CRestApiCallBase;
    using CRestApiCallBase::sendRequest;

    // The base's reply, then the echo check: 2 without "file" or when its "id" or "bucketId" differ.
    dt_error receiveResponse(Json::Value& reply, bool parseErrorBody) override;
    virtual dt_error sendRequest(const std::string& path, Json::Value& body, std::string& fileId,
                                 std::string& bucketId);

protected:
    std::string m_fileId;
    std::string m_bucketId;
};

} // namespace bm_transfers
