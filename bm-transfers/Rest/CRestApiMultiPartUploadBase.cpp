/*
 * Builds the path and shared body members for the multi-part commands. The derived call supplies
 * its own members and a command word; this layer adds the upload id, and the layers below add
 * token and ids.
 */
#include "bm-transfers/Rest/CRestApiMultiPartUploadBase.h"

#include <json/value.h>

namespace bm_transfers
{

void CRestApiMultiPartUploadBase::generatePath(std::string& path, RequestDetails& details, const std::string& command)
{
    // The command is appended unencoded, so it must be a plain path word such as "abort".
    path = "/api/v2/bucket/" + encodeComponent(details.bucketId) + "/file/" + encodeComponent(details.fileId) +
           "/upload/multipart/" + command;
}

dt_error CRestApiMultiPartUploadBase::sendRequest(RequestDetails& details, Json::Value& body,
                                                  const std::string& command)
{
    body["uploadId"] = details.uploadId.empty() ? Json::Value() : Json::Value(details.uploadId);
    std::string path;
    generatePath(path, details, command);
    return CRestApiFileDetailsBaseWToken::sendRequest(path, body, details.fileId, details.bucketId,
                                                      details.bucketToken);
}

} // namespace bm_transfers
