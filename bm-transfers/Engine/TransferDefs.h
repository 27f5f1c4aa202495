#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#ifndef BREMMEL_DEFAULT_REST_END_POINT_URL
#define BREMMEL_DEFAULT_REST_END_POINT_URL "https://api.bremmel.com"
#endif

namespace bm_transfers
{
namespace transfer_defs
{

// The service's base URL a default configuration carries; a build setting of the deployment.
constexpr const char* DEFAULT_REST_END_POINT_URL = BREMMEL_DEFAULT_REST_END_POINT_URL;

// Time-outs of one transfer connection, in milliseconds.
struct TransferTimeouts
{
    // Longest wait for a connection to be established.
    std::uint32_t connectionTimeout = 30000;
    // Longest time without progress while sending.
    std::uint32_t sendTimeout = 60000;
    // Longest time without progress while receiving.
    std::uint32_t receiveTimeout = 60000;
};

// One bucket as the application hands it over. The token is the only credential of the bucket's REST
// calls: it is stored with the group and never logged.
struct BucketInfo
{
    std::string bucketId;
    std::string token;
    std::string bucketType;
    // Filled for downloads, which choose their folder from it; not stored.
    std::string properties;
    std::uint64_t tokenExpires = 0;
};

// Where and how to upload a whole file in one request, as the service hands it out.
struct FileUploadDetails
{
    std::string url;
    // Header names and values the URL's signature covers, in the order given.
    std::vector<std::pair<std::string, std::string>> headers;
    // Expiry of url, milliseconds since the epoch.
    std::uint64_t expires = 0;
};

// The size of a file whose size could not be read: all ones. Stores of earlier versions held the 32-bit
// marker 4294967295 in its place, which a restore reads as unknown too. An unknown size counts as 0 in
// a group's totals.
constexpr std::uint64_t UNKNOWN_FILE_SIZE = ~static_cast<std::uint64_t>(0);
constexpr std::uint64_t LEGACY_UNKNOWN_FILE_SIZE = 4294967295ULL;

// Why a file or one of its channels failed; travels with channel state 2 and in FileState::errorType.
enum FileErrorType : std::uint32_t
{
    FILE_ERROR_NONE = 0,
    // The local file cannot be opened, read or written.
    FILE_ERROR_LOCAL_FILE = 1,
    // The local file changed since it was queued.
    FILE_ERROR_FILE_CHANGED = 2,
    // No connection, or the peer refused the request head.
    FILE_ERROR_CONNECTION = 3,
    // The transfer failed after all attempts.
    FILE_ERROR_TRANSFER_FAILED = 4,
    // The service rejected the request.
    FILE_ERROR_SERVICE_REJECTED = 5,
    // The part cannot be prepared.
    FILE_ERROR_PREPARE_FAILED = 6
};

// The reason that goes with a group status change; every change passes GROUP_ERROR_NONE.
enum GroupErrorType : std::uint32_t
{
    GROUP_ERROR_NONE = 0
};

} // namespace transfer_defs
} // namespace bm_transfers
