#include "bm-transfers/Zendesk/CZendeskUrlGenerator.h"

#include <Poco/URI.h>

namespace bm_transfers
{

void CZendeskUrlGenerator::getFileUploadUrl(const std::string& baseUrl, const std::string& fileName, std::string& url)
{
    // Everything that could end the value or start another parameter is encoded.
    std::string encoded;
    Poco::URI::encode(fileName, "!#$&'()*+,/:;=?@[]", encoded);
    url = baseUrl + "/api/v2/uploads.json?filename=" + encoded;
}

} // namespace bm_transfers
