#pragma once

#include "bm-transfers/Account/CRestApiAuthBase.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

// Announces files in a bucket of the logged-in account and yields where each is to be uploaded.
class CRestApiBucketAddFiles : private CRestApiAuthBase
{
public:
    struct FileInfo
    {
        std::string name;
        std::uint64_t size = 0;
    };
    struct RequestDetails : CRestApiAuthBase::RequestDetails
    {
        std::string bucketId;
        // The bucket's own token.
        std::string token;
        std::vector<FileInfo> files;
    };
    struct FileUploadDetails
    {
        std::string id;
        std::string url;
        std::uint64_t expires = 0;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    struct Response
    {
        std::vector<FileUploadDetails> files;
    };

    dt_error sendRequest(const RequestDetails& details);
    // One record per file of the reply; parts missing from the reply stay empty.
    dt_error receiveResponse(Response& response);
};

} // namespace bm_transfers
