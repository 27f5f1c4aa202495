/*
 * Ties a reply to the file it was asked about. sendRequest stores both ids and adds them to the
 * body, and receiveResponse compares the stored ids with those in the reply, so one object serves
 * one request and its reply.
 */
#include "bm-transfers/Rest/CRestApiFileDetailsBase.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <json/value.h>

namespace bm_transfers
{

namespace
{

// A missing or non-text member reads as an empty string, so it fails the comparison with a
// non-empty expected id.
std::string textOf(const Json::Value& object, const char* name)
{
    if (!object.isMember(name) || !object[name].isString())
        return std::string();
    return object[name].asString();
}

} // namespace

dt_error CRestApiFileDetailsBase::sendRequest(const std::string& path, Json::Value& body, std::string& fileId,
                                              std::string& bucketId)
{
    m_fileId = fileId;
    m_bucketId = bucketId;
    body["fileId"] = fileId;
    body["bucketId"] = bucketId;
    return CRestApiCallBase::sendRequest(path, body, {}, POST);
}

dt_error CRestApiFileDetailsBase::receiveResponse(Json::Value& reply, bool parseErrorBody)
{
    const dt_error result = CRestApiCallBase::receiveResponse(reply, parseErrorBody);
    // An error returns before the echo check, leaving any parsed error body in reply for the
    // derived class.
    if (result != DT_SUCCESS)
        return result;
    if (!reply.isObject() || !reply.isMember("file") || !reply["file"].isObject())
        return DT_ERR_FAILED;
    const Json::Value& file = reply["file"];
    const std::string id = textOf(file, "id");
    const std::string bucketId = textOf(file, "bucketId");
    if (id != m_fileId || bucketId != m_bucketId)
    {
        BM_LOG_ERROR("receiveResponse"
                     << ": File or bucket id do not match. File id: " << id << ", expected: " << m_fileId
                     << ". Bucket id: " << bucketId << ", expected: " << m_bucketId);
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

} // namespace bm_transfers
