#pragma once

#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// A REST call made on behalf of a logged-in account: it carries the account's auth token in the
// "x-bm-auth-token" header and is always a POST.
class CRestApiAuthBase : public CRestApiCallBase
{
public:
    struct RequestDetails
    {
        std::string authToken;
        std::uint64_t authTokenExpires = 0;
    };

    dt_error sendRequest(const std::string& path, Json::Value& body, const RequestDetails& details);
    using CRestApiCallBase::sendRequest;
};

} // namespace bm_transfers
