/*
 * Asks the service for a bucket's state and turns the JSON reply into ResponseDetails. sendRequest
 * builds the path and remembers the bucket id; receiveResponse lets the base class read the reply
 * and accepts it only if it names that same id, so the two calls belong on one object in that
 * order. The id and the bucket object are mandatory, while uploadAllowed and the creation time
 * fall back to defaults.
 */
#include "bm-transfers/Rest/CRestApiBucketStatusRetrieve.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <json/value.h>

namespace bm_transfers
{

namespace
{
const char* const kMissingAttribute =
    "Error when retrieving bucket status. Response does not contain mandatory attribute: ";
}

// Both values are percent-encoded so that they cannot break the URL apart: id "a/b" with token
// "x&y" gives /api/v2/bucket/a%2Fb?token=x%26y&detail=false.
void CRestApiBucketStatusRetrieve::generatePath(std::string& path, RequestDetails& details)
{
    path = "/api/v2/bucket/" + encodeComponent(details.bucketId) + "?token=" + encodeComponent(details.bucketToken) +
           "&detail=false";
}

dt_error CRestApiBucketStatusRetrieve::sendRequest(RequestDetails& details)
{
    std::string path;
    generatePath(path, details);
    m_bucketId = details.bucketId;
    // Left null, so the base class sends no body.
    Json::Value body;
    return CRestApiCallBase::sendRequest(path, body, {}, GET);
}

dt_error CRestApiBucketStatusRetrieve::receiveResponse(ResponseDetails& details)
{
    Json::Value reply;
    const dt_error result = CRestApiCallBase::receiveResponse(reply, false);
    if (result == DT_ERR_HTTP_REFUSED)
    {
        // Only "not found" and "gone" say the bucket no longer exists; a refused token, a time-out or a
        // rate limit must not make the library cancel the user's transfers.
        if (m_httpStatus == 404 || m_httpStatus == 410)
        {
            // Only the status is set here; the other fields keep what the caller had in them.
            details.status = BUCKET_STATUS_DELETED;
            return DT_SUCCESS;
        }
        return result;
    }
    if (result != DT_SUCCESS)
        return result;

    // Each level is tested to be an object before a member is looked up, since JsonCpp allows that
    // only on an object or null; a reply such as [] is refused here.
    if (!reply.isObject() || !reply.isMember("bucket") || !reply["bucket"].isObject())
    {
        BM_LOG_ERROR(kMissingAttribute << "bucket");
        return DT_ERR_FAILED;
    }
    const Json::Value& bucket = reply["bucket"];
    // The same message covers an id that is absent, is not a string or belongs to another bucket.
    if (!bucket.isMember("id") || !bucket["id"].isString() || bucket["id"].asString() != m_bucketId)
    {
        BM_LOG_ERROR(kMissingAttribute << "id");
        return DT_ERR_FAILED;
    }

    // A missing status does not end the method: the remaining fields are still filled in, and the
    // failure is answered at the end with details.status untouched.
    dt_error answer = DT_SUCCESS;
    if (!bucket.isMember("status") || !bucket["status"].isString())
    {
        BM_LOG_ERROR(kMissingAttribute << "status");
        answer = DT_ERR_FAILED;
    }
    else
    {
        const std::string word = bucket["status"].asString();
        details.status = statusStringToStatus(word);
        // An unknown word is only a warning; the call still succeeds, with BUCKET_STATUS_UNKNOWN.
        if (details.status == BUCKET_STATUS_UNKNOWN)
            BM_LOG_WARNING("Unrecognized bucket status: " << word);
    }

    if (bucket.isMember("uploadAllowed") && bucket["uploadAllowed"].isBool())
    {
        details.uploadAllowed = bucket["uploadAllowed"].asBool();
    }
    else
    {
        BM_LOG_WARNING("Failed to get \"uploadAllowed\" attribute from response. Assuming true...");
        details.uploadAllowed = true;
    }

    // A negative, fractional or quoted number fails this test and gives 0, as a missing one does.
    if (bucket.isMember("created") && bucket["created"].isUInt64() && !bucket["created"].isBool())
    {
        details.creationTime = bucket["created"].asUInt64();
    }
    else
    {
        BM_LOG_WARNING("Failed to obtain bucket creation time from REST response");
        details.creationTime = 0;
    }
    return answer;
}

// The match is exact, case included: "completed" gives BUCKET_STATUS_UNKNOWN.
BucketStatus CRestApiBucketStatusRetrieve::statusStringToStatus(const std::string& status)
{
    if (status == "INITIALIZED")
        return BUCKET_STATUS_INITIALIZED;
    if (status == "EDITING")
        return BUCKET_STATUS_EDITING;
    if (status == "COMPLETED")
        return BUCKET_STATUS_COMPLETED;
    if (status == "EXPIRED")
        return BUCKET_STATUS_EXPIRED;
    if (status == "DELETED")
        return BUCKET_STATUS_DELETED;
    if (status == "ARCHIVED")
        return BUCKET_STATUS_ARCHIVED;
    return BUCKET_STATUS_UNKNOWN;
}

} // namespace bm_transfers
