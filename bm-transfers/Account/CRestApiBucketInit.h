#pragma once

#include "bm-transfers/Account/CRestApiAuthBase.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// Creates a new message bucket for the logged-in account.
class CRestApiBucketInit : private CRestApiAuthBase
{
public:
    struct Response
    {
        std::string token;
        std::uint64_t tokenExpires = 0;
        std::string bucketId;
    };

    dt_error sendRequest(const CRestApiAuthBase::RequestDetails& details);
    // Members missing from the reply leave their fields empty.
    dt_error receiveResponse(Response& response);
};

} // namespace bm_transfers
