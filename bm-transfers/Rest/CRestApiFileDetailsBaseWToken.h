#pragma once

#include "bm-transfers/Rest/CRestApiFileDetailsBase.h"

#include <string>

namespace bm_transfers
{

// A file call whose body also carries the bucket token ("token"), its only credential.
class CRestApiFileDetailsBaseWToken : public CRestApiFileDetailsBase
{
public:
    using CRestApiFileDetailsBase::CRestApiFileDetailsBase;
    using CRestApiFileDetailsBase::sendRequest;

    virtual dt_error sendRequest(const std::string& path, Json::Value& body, std::string& fileId, std::string& bucketId,
                                 std::string& token);
};

} // namespace bm_transfers
