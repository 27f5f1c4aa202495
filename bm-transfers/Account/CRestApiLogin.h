#pragma once

#include "bm-transfers/Rest/CRestApiCallBase.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// Logs an account in and yields its auth token. The password goes in the body only and is never
// logged.
class CRestApiLogin : private CRestApiCallBase
{
public:
    struct RequestDetails
    {
        std::string userId;
        std::string password;
    };
    struct ResponseDetails
    {
        std::string token;
        std::uint64_t tokenExpires = 0;
    };

    dt_error sendRequest(const RequestDetails& details);
    // 2 when the reply has no token; an expiry that is missing reads as 0.
    dt_error receiveResponse(ResponseDetails& response);
};

} // namespace bm_transfers
