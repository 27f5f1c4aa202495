#pragma once

#include <cstdint>
#include <string>

namespace bm_transfers
{

// One progress report of a file: how many of its bytes the service has so far.
struct ProgressRequestParams
{
    std::string fileId;
    std::string bucketId;
    std::string token; // the bucket token
    std::uint64_t progress = 0;
};

} // namespace bm_transfers
