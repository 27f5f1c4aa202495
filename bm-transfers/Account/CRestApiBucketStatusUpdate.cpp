/*
 * Posts a bucket's new state as JSON and checks that the answer is about the same bucket. The
 * sending half keeps the bucket id in m_bucketId and the receiving half compares the reply with
 * it, so one object handles one request at a time, sent before it is received.
 */
#include "bm-transfers/Account/CRestApiBucketStatusUpdate.h"

#include "bm-transfers/Account/AccountJson.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <json/value.h>

namespace bm_transfers
{

bool CRestApiBucketStatusUpdate::statusToString(RequestDetails::BucketStatus status, std::string& word)
{
    switch (status)
    {
    case RequestDetails::INITIALIZED:
        word = "INITIALIZED";
        return true;
    case RequestDetails::UPLOADING:
        word = "UPLOADING";
        return true;
    case RequestDetails::SYNCING:
        word = "SYNCING";
        return true;
    case RequestDetails::COMPLETED:
        word = "COMPLETED";
        return true;
    case RequestDetails::EXPIRED:
        word = "EXPIRED";
        return true;
    }
    return false;
}

dt_error CRestApiBucketStatusUpdate::sendRequest(const RequestDetails& details)
{
    std::string word;
    // The word is looked up before anything is stored or sent. An integer cast to the enum, say 7,
    // has none, and m_bucketId then keeps its earlier value.
    if (!statusToString(details.status, word))
    {
        BM_LOG_ERROR("Unknown bucket status: " << static_cast<int>(details.status));
        return DT_ERR_BAD_REQUEST;
    }
    m_bucketId = details.bucketId;
    Json::Value body(Json::objectValue);
    body["token"] = details.token;
    body["bucketId"] = details.bucketId;
    body["status"] = word;
    // The id passes through encodeComponent for the path but enters the body as it is, since JSON
    // does its own escaping.
    return CRestApiCallBase::sendRequest("/api/v2/bucket/" + encodeComponent(details.bucketId) +
                                             "/status",
                                         body, {}, POST);
}

dt_error CRestApiBucketStatusUpdate::receiveResponse()
{
    Json::Value reply;
    dt_error result = CRestApiCallBase::receiveResponse(reply, false);
    if (result != DT_SUCCESS)
        return result;
    std::string id;
    // isObject has to come first because JsonCpp refuses a lookup by key on a value such as an
    // array.
    if (!reply.isObject() || !account_json::readString(reply["bucket"], "id", id) || id != m_bucketId)
    {
        BM_LOG_ERROR("Bucket status reply names another bucket");
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

} // namespace bm_transfers
