/*
 * Requests an upload address for a whole file and turns the reply into a URL, headers and an
 * expiry value. The request body is built up in steps: size, digest and uploader here, then the
 * token and both ids in the base classes. A good reply has passed the base's echo check before its
 * "put" object is read, while a refused one is searched for an error type instead.
 */
#include "bm-transfers/Rest/CRestApiFileDetailsFetch.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <json/value.h>

namespace bm_transfers
{

CRestApiFileDetailsFetch::CRestApiFileDetailsFetch() : CRestApiFileDetailsBaseWToken(generateTimeouts()) {}

transfer_defs::TransferTimeouts CRestApiFileDetailsFetch::generateTimeouts()
{
    // All in milliseconds; sending gets the longest limit and waiting for the reply the shortest.
    transfer_defs::TransferTimeouts timeouts;
    timeouts.connectionTimeout = 30000;
    timeouts.sendTimeout = 60000;
    timeouts.receiveTimeout = 10000;
    return timeouts;
}

void CRestApiFileDetailsFetch::generatePath(std::string& path, RequestDetails& details)
{
    path =
        "/api/v2/bucket/" + encodeComponent(details.bucketId) + "/file/" + encodeComponent(details.fileId) + "/upload";
}

dt_error CRestApiFileDetailsFetch::sendRequest(RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    // The 64-bit type keeps large sizes whole: 5368709120 (5 GiB) would not fit in 32 bits.
    body["size"] = Json::UInt64(details.size);
    body["md5Digest"] = details.md5Digest.empty() ? Json::Value() : Json::Value(details.md5Digest);
    body["uploader"] = "DESKTOP";
    std::string path;
    generatePath(path, details);
    return CRestApiFileDetailsBaseWToken::sendRequest(path, body, details.fileId, details.bucketId,
                                                      details.bucketToken);
}

dt_error CRestApiFileDetailsFetch::receiveResponse(Response& response)
{
    Json::Value reply;
    // Asking for the error body is what gives parseErrorResponse something to read when the
    // service refuses.
    const dt_error result = CRestApiFileDetailsBaseWToken::receiveResponse(reply, true);
    if (result == DT_ERR_HTTP_REFUSED)
        return parseErrorResponse(reply, response);
    if (result != DT_SUCCESS)
        return result;
    return parseSuccessResponse(reply, response);
}

dt_error CRestApiFileDetailsFetch::parseSuccessResponse(Json::Value& reply, Response& response)
{
    // reply is known to be an object here, because the base's echo check has passed.
    if (!reply.isMember("put") || !reply["put"].isObject())
    {
        logResponseParseError("put", "");
        return DT_ERR_HTTP_REFUSED;
    }
    const Json::Value& put = reply["put"];
    if (!put.isMember("url") || !put["url"].isString())
    {
        logResponseParseError("url", "put");
        return DT_ERR_HTTP_REFUSED;
    }
    if (!put.isMember("expires") || !put["expires"].isUInt64())
    {
        logResponseParseError("expires", "put");
        return DT_ERR_HTTP_REFUSED;
    }
    if (!put.isMember("headers") || !put["headers"].isObject())
    {
        logResponseParseError("headers", "put");
        return DT_ERR_HTTP_REFUSED;
    }
    const Json::Value& headers = put["headers"];
    // Headers are gathered in a local list and response is written only after the last check, so a
    // refused reply leaves it unchanged.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& name : headers.getMemberNames())
    {
        if (!headers[name].isString())
        {
            logResponseParseError(name, "headers");
            return DT_ERR_HTTP_REFUSED;
        }
        pairs.emplace_back(name, headers[name].asString());
    }
    response.uploadUrl = put["url"].asString();
    response.expires = put["expires"].asUInt64();
    response.headers = std::move(pairs);
    return DT_SUCCESS;
}

dt_error CRestApiFileDetailsFetch::parseErrorResponse(Json::Value& reply, Response& response)
{
    // DT_ERR_HTTP_REFUSED can also come without usable JSON, which leaves no object here; the
    // result then changes to DT_ERR_FAILED.
    if (!reply.isObject())
        return DT_ERR_FAILED;
    if (!reply.isMember("type") || !reply["type"].isString())
        return DT_ERR_FAILED;
    // The flags are only ever set, so the caller should pass a fresh Response. A type equal to the
    // name below sets both flags; another type sets just this one. Either way the refusal is
    // passed on.
    response.errorTypeReceived = true;
    if (reply["type"].asString() == "bremmel.service.bucket.FileStatusException")
        response.fileStatusException = true;
    return DT_ERR_HTTP_REFUSED;
}

// An empty object name means that the attribute belongs at the top level of the reply.
void CRestApiFileDetailsFetch::logResponseParseError(const std::string& attribute, const std::string& object)
{
    if (object.empty())
        BM_LOG_ERROR("REST response doesn't contain mandatory attribute '" << attribute << "'");
    else
        BM_LOG_ERROR("REST response doesn't contain mandatory attribute '" << attribute << "'"
                                                                           << " in object '" << object << "'");
}

} // namespace bm_transfers
