#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// Chains the account calls: log in, create a bucket, announce a file in it.
class CBucket
{
public:
    struct UserCredentials
    {
        std::string userId;
        std::string password;
    };
    struct BucketDetails
    {
        std::string bucketId;
        std::string token;
        std::uint64_t tokenExpires = 0;
        std::string authToken;
        std::uint64_t authTokenExpires = 0;
    };
    struct FileDetails
    {
        std::string fileId;
        std::string fileUrl;
    };

    CBucket(const UserCredentials& credentials, const std::string& text);

    // Logs in and keeps the auth token; the login call's code.
    dt_error login();
    // Logs in and creates a new bucket; empty when either fails.
    BucketDetails init();
    // Announces one local file (a file URL) in the bucket; empty when the call fails or the reply
    // lists no file.
    FileDetails addFile(const std::string& fileUrl);

private:
    std::string m_bucketId;
    std::string m_token;
    std::string m_text;
    UserCredentials m_credentials;
    std::string m_authToken;
    std::uint64_t m_authTokenExpires = 0;
};

} // namespace bm_transfers
