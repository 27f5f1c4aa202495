/*
 * Creates a bucket of type "message" with a fixed body and reads back its id, token and expiry.
 * The account's auth token travels in the header through CRestApiAuthBase, not in the body.
 */
#include "bm-transfers/Account/CRestApiBucketInit.h"

#include "bm-transfers/Account/AccountJson.h"

#include <json/value.h>

namespace bm_transfers
{

dt_error CRestApiBucketInit::sendRequest(const CRestApiAuthBase::RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    body["summary"] = "Test";
    body["viewMode"] = Json::Value(Json::nullValue);
    body["type"] = "message";
    body["previewsEnabled"] = true;
    body["body"] = Json::Value(Json::nullValue);
    body["password"] = Json::Value(Json::nullValue);
    body["uploader"] = "DESKTOP";
    // Sent empty: the bucket starts without files, and CRestApiBucketAddFiles announces them
    // afterwards using the id and token from this reply.
    body["files"] = Json::Value(Json::arrayValue);
    body["cloneFiles"] = Json::Value(Json::arrayValue);
    body["recipients"] = Json::Value(Json::arrayValue);
    return CRestApiAuthBase::sendRequest("/api/v2/bucket/message", body, details);
}

dt_error CRestApiBucketInit::receiveResponse(Response& response)
{
    Json::Value reply;
    dt_error result = CRestApiCallBase::receiveResponse(reply, false);
    if (result != DT_SUCCESS)
        return result;
    // The results of the reads are not checked, so success means that the call went through; a
    // field absent from the reply keeps the value the caller passed in.
    account_json::readString(reply, "token", response.token);
    account_json::readUInt64(reply, "tokenExpires", response.tokenExpires);
    account_json::readString(reply, "bucketId", response.bucketId);
    return DT_SUCCESS;
}

} // namespace bm_transfers
