/*
 * Adds the bucket token to the JSON body and leaves the ids, the sending and the echo check to its
 * base.
 */
#include "bm-transfers/Rest/CRestApiFileDetailsBaseWToken.h"

#include <json/value.h>

namespace bm_transfers
{

dt_error CRestApiFileDetailsBaseWToken::sendRequest(const std::string& path, Json::Value& body, std::string& fileId,
                                                    std::string& bucketId, std::string& token)
{
    body["token"] = token;
    return CRestApiFileDetailsBase::sendRequest(path, body, fileId, bucketId);
}

} // namespace bm_transfers
