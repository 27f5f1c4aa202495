/*
 * Announces a file and its parts to the service and reads back an upload id with the upload data
 * for the parts. The request lists the parts in the caller's order, and the base classes add the
 * upload id member, token and ids. The reply is read only after the base's echo check; its parts
 * are collected aside and handed over together at the end.
 */
#include "bm-transfers/Rest/CRestApiMultiPartUploadInitialize.h"

#include <json/value.h>

namespace bm_transfers
{

CRestApiMultiPartUploadInitialize::CRestApiMultiPartUploadInitialize() : CRestApiMultiPartUploadBase(generateTimeouts())
{}

transfer_defs::TransferTimeouts CRestApiMultiPartUploadInitialize::generateTimeouts()
{
    transfer_defs::TransferTimeouts timeouts;
    timeouts.connectionTimeout = 30000;
    timeouts.sendTimeout = 60000;
    // Waiting for this reply may take up to 55 seconds.
    timeouts.receiveTimeout = 55000;
    return timeouts;
}

dt_error CRestApiMultiPartUploadInitialize::sendRequest(RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    body["md5Digest"] = details.md5Digest.empty() ? Json::Value() : Json::Value(details.md5Digest);
    body["size"] = Json::UInt64(details.size);
    body["uploader"] = "DESKTOP";
    if (details.parts.empty())
    {
        // Without parts the member is still sent, as null rather than as an empty array.
        body["parts"] = Json::Value();
    }
    else
    {
        // This reference points into body, so the items appended below land in the request
        // directly.
        Json::Value& parts = body["parts"];
        parts = Json::Value(Json::arrayValue);
        for (const RequestDetails::Part& part : details.parts)
        {
            Json::Value item(Json::objectValue);
            item["md5Digest"] = part.md5Digest.empty() ? Json::Value() : Json::Value(part.md5Digest);
            item["number"] = Json::UInt(part.number);
            item["size"] = Json::UInt64(part.size);
            parts.append(item);
        }
    }
    return CRestApiMultiPartUploadBase::sendRequest(details, body, "initialize");
}

dt_error CRestApiMultiPartUploadInitialize::receiveResponse(Response& response)
{
    Json::Value reply;
    const dt_error result = CRestApiMultiPartUploadBase::receiveResponse(reply, false);
    if (result != DT_SUCCESS)
        return result;
    // An upload id that is no text (or number) is as unusable as a missing one.
    if (!reply.isMember("uploadId") || reply["uploadId"].isNull() || reply["uploadId"].isObject() ||
        reply["uploadId"].isArray())
        return DT_ERR_FAILED;
    // asString also turns a number into text, so 42 becomes "42". The id is stored before the part
    // list is checked, so a later failure can leave it set in response.
    response.uploadId = reply["uploadId"].asString();
    if (!reply.isMember("partUploadDetails") || reply["partUploadDetails"].isNull())
        return DT_ERR_FAILED;

    // A part list that is no array, or a part or member of the wrong type, is a reply this library
    // cannot use; it never passes as an upload without parts.
    const Json::Value& details = reply["partUploadDetails"];
    if (!details.isArray())
        return DT_ERR_HTTP_REFUSED;
    // Sized up front so that parts[i] matches details[i]; a member absent from an item leaves that
    // field at its default.
    std::vector<Response::Part> parts(details.size());
    // jsoncpp's conversions throw when a value does not fit: text for "expires", an object for
    // "url", or a "number" of 3000000000, which exceeds a signed 32-bit integer.
    try
    {
        for (Json::ArrayIndex i = 0; i < details.size(); ++i)
        {
            const Json::Value& item = details[i];
            Response::Part& part = parts[i];
            if (item.isMember("url"))
                part.uploadUrl = item["url"].asString();
            if (item.isMember("expires"))
                part.expires = item["expires"].asUInt64();
            if (item.isMember("number"))
                part.number = item["number"].asInt();
            if (item.isMember("headers"))
            {
                const Json::Value& headers = item["headers"];
                for (const std::string& name : headers.getMemberNames())
                    part.headers.emplace_back(name, headers[name].asString());
            }
        }
    }
    catch (const Json::Exception&)
    {
        return DT_ERR_HTTP_REFUSED;
    }
    // Reached only when every item was read, so after a failure response.parts still holds its
    // earlier contents.
    response.parts.swap(parts);
    return DT_SUCCESS;
}

} // namespace bm_transfers
