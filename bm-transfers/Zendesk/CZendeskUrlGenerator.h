#pragma once

#include <string>

namespace bm_transfers
{

// Addresses of the helpdesk's REST API.
class CZendeskUrlGenerator
{
public:
    // url = baseUrl + "/api/v2/uploads.json?filename=" + fileName percent-encoded as a query value.
    static void getFileUploadUrl(const std::string& baseUrl, const std::string& fileName, std::string& url);
};

} // namespace bm_transfers
