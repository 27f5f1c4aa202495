/*
 * Sends the "abort" command with no body members beyond those the base classes add, and reduces
 * the reply to a result code.
 */
#include "bm-transfers/Rest/CRestApiMultiPartUploadAbort.h"

#include <json/value.h>

namespace bm_transfers
{

dt_error CRestApiMultiPartUploadAbort::sendRequest(CRestApiMultiPartUploadBase::RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    return CRestApiMultiPartUploadBase::sendRequest(details, body, "abort");
}

dt_error CRestApiMultiPartUploadAbort::receiveResponse()
{
    Json::Value reply;
    return CRestApiMultiPartUploadBase::receiveResponse(reply, false);
}

} // namespace bm_transfers
