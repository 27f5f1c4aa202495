/*
 * Sends the "complete" command with the part count and reduces the reply to a result code.
 */
#include "bm-transfers/Rest/CRestApiMultiPartUploadComplete.h"

#include <json/value.h>

namespace bm_transfers
{

dt_error CRestApiMultiPartUploadComplete::sendRequest(RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    // Stored here because the base takes details as its own RequestDetails, which has no part
    // count.
    body["numberOfParts"] = Json::UInt(details.numberOfParts);
    return CRestApiMultiPartUploadBase::sendRequest(details, body, "complete");
}

dt_error CRestApiMultiPartUploadComplete::receiveResponse()
{
    Json::Value reply;
    return CRestApiMultiPartUploadBase::receiveResponse(reply, false);
}

} // namespace bm_transfers
