/*
 * Asks the service where a file can be downloaded and checks the answer field by field.
 * sendRequest keeps the bucket and file id it puts in the path, and receiveResponse compares them
 * with the ids in the reply, so it has to follow sendRequest on the same object. The output struct
 * is filled while the checks run, so its contents count only after DT_SUCCESS.
 */
#include "bm-transfers/Rest/CRestApiDownloadDetails.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <json/value.h>

namespace bm_transfers
{

namespace
{

const char* const kMissing =
    "Error parsing response to download details REST call: the following key is missing or has wrong format: ";

// The caller must pass a JSON object, since jsoncpp's isMember does not accept text, numbers or
// arrays.
bool isText(const Json::Value& object, const char* name)
{
    return object.isMember(name) && object[name].isString();
}

} // namespace

void CRestApiDownloadDetails::generatePath(std::string& path, RequestDetails& details)
{
    // Encoding keeps each value inside its own segment or parameter: a token "a&b" goes out as
    // "a%26b" and cannot begin another parameter.
    path = "/api/v2/bucket/" + encodeComponent(details.bucketId) + "/file/" + encodeComponent(details.fileId) +
           "/download?action=DOWNLOAD&token=" + encodeComponent(details.bucketToken) + "&redirect=false";
}

dt_error CRestApiDownloadDetails::sendRequest(RequestDetails& details)
{
    std::string path;
    generatePath(path, details);
    m_bucketId = details.bucketId;
    m_fileId = details.fileId;
    Json::Value body;
    return CRestApiCallBase::sendRequest(path, body, {}, GET);
}

dt_error CRestApiDownloadDetails::receiveResponse(ResponseDetails& details)
{
    Json::Value reply;
    const dt_error result = CRestApiCallBase::receiveResponse(reply, false);
    if (result != DT_SUCCESS)
        return result;

    if (!reply.isObject() || !reply.isMember("file") || !reply["file"].isObject())
    {
        BM_LOG_ERROR(kMissing << "file");
        return DT_ERR_HTTP_REFUSED;
    }
    const Json::Value& file = reply["file"];
    if (!isText(file, "bucketId"))
    {
        BM_LOG_ERROR(kMissing << "bucketId");
        return DT_ERR_HTTP_REFUSED;
    }
    // This class derives straight from the call base, so it makes its own echo check, and a
    // mismatch gives DT_ERR_HTTP_REFUSED.
    if (file["bucketId"].asString() != m_bucketId)
    {
        BM_LOG_ERROR("Error parsing response to download details REST call: bucket id doesn't match");
        return DT_ERR_HTTP_REFUSED;
    }
    if (!isText(file, "id"))
    {
        BM_LOG_ERROR(kMissing << "id");
        return DT_ERR_HTTP_REFUSED;
    }
    if (file["id"].asString() != m_fileId)
    {
        BM_LOG_ERROR("Error parsing response to download details REST call: file id doesn't match");
        return DT_ERR_HTTP_REFUSED;
    }
    if (!isText(file, "md5Digest"))
    {
        BM_LOG_ERROR(kMissing << "md5Digest");
        return DT_ERR_HTTP_REFUSED;
    }
    details.md5Digest = file["md5Digest"].asString();
    if (!isText(reply, "url"))
    {
        BM_LOG_ERROR(kMissing << "url");
        return DT_ERR_HTTP_REFUSED;
    }
    details.downloadUrl = reply["url"].asString();
    if (details.downloadUrl.empty())
    {
        BM_LOG_ERROR("Error parsing response to download details REST call: file url is empty");
        return DT_ERR_HTTP_REFUSED;
    }
    // isUInt64 turns down negative, fractional and text values, so the asUInt64 below always has a
    // number it can convert.
    if (!reply.isMember("expires") || !reply["expires"].isUInt64())
    {
        BM_LOG_ERROR(kMissing << "expires");
        return DT_ERR_HTTP_REFUSED;
    }
    details.expires = reply["expires"].asUInt64();

    // The manifest is optional: without it the call still succeeds, and manifestUrl keeps whatever
    // the caller's struct held.
    if (isText(reply, "multipartManifestUrl"))
        details.manifestUrl = reply["multipartManifestUrl"].asString();
    else
        BM_LOG_WARNING("Manifest file url is missing or has wrong format");
    return DT_SUCCESS;
}

} // namespace bm_transfers
