/*
 * Sends one file to the helpdesk's upload address and pulls the attachment token out of the JSON
 * reply. The constructor settles the address and the file for the base class; upload() then runs
 * the transfer, reads the whole reply within a size limit and checks the JSON level by level. The
 * token parameter is written only after every check has passed, so a failed call leaves the
 * caller's string as it was.
 */
#include "bm-transfers/Zendesk/CZendeskAttachmentUploader.h"

#include "bm-transfers/DataTransport/CheckFailedLog.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "bm-transfers/Http/ServiceReplyLimit.h"
#include "bm-transfers/Rest/JsonReplyParser.h"
#include "bm-transfers/Zendesk/CZendeskUrlGenerator.h"

#include <Poco/Path.h>
#include <json/value.h>

namespace bm_transfers
{

namespace
{

const char* const LEAD_IN = "Error in function upload : ";

} // namespace

CZendeskAttachmentUploader::CZendeskAttachmentUploader(const std::string& baseUrl, const std::string& filePath)
    : CSimpleFileUploader(getUploadUrl(baseUrl, filePath), filePath)
{}

// Static because the constructor calls it while the base class is still to be built. Only the last
// path component goes into the URL: "/tmp/x/app_files.zip" gives filename=app_files.zip, so local
// folder names stay out of the request.
std::string CZendeskAttachmentUploader::getUploadUrl(const std::string& baseUrl, const std::string& filePath)
{
    std::string url;
    CZendeskUrlGenerator::getFileUploadUrl(baseUrl, Poco::Path(filePath).getFileName(), url);
    return url;
}

dt_error CZendeskAttachmentUploader::upload(std::string& token)
{
    // Set by doUpload() and only borrowed here: this method reads the reply through it and never
    // deletes it.
    IHttpResponseBodyFetcher* body = nullptr;
    dt_error result = doUpload(body, {{"Content-Type", "application/binary"}}, true);
    if (result != DT_SUCCESS)
    {
        BM_LOG_CHECK_FAILED("upload", result);
        return result;
    }

    std::string text;
    result = CFullHttpBodyRetrieverString(body, kMaxServiceReplyBytes).getFullBodyData(text);
    if (result != DT_SUCCESS)
    {
        BM_LOG_CHECK_FAILED("upload", result);
        return result;
    }

    Json::Value reply;
    if (!json_reply::parse(text, reply))
    {
        BM_LOG_ERROR(LEAD_IN << "Error parsing response from Zendesk, received after file upload");
        return DT_ERR_FAILED;
    }
    // JsonCpp accepts a lookup by name only on an object or null, so an array or a bare string is
    // replaced by the shared null value, which the next check refuses. The reference points into
    // reply, which has to outlive it.
    const Json::Value& upload = reply.isObject() ? reply["upload"] : Json::Value::nullSingleton();
    if (!upload.isObject())
    {
        BM_LOG_ERROR(LEAD_IN << "Error parsing response from Zendesk, received after file upload: upload object is "
                                "missing or invalid");
        return DT_ERR_FAILED;
    }
    const Json::Value& tokenValue = upload["token"];
    // asString() would also turn a number or a boolean into text, so the type is checked first:
    // {"upload":{"token":"abc"}} yields abc, while {"upload":{"token":5}} fails.
    if (!tokenValue.isString())
    {
        BM_LOG_ERROR(LEAD_IN << "Error parsing response from Zendesk, received after file upload: token object is "
                                "missing or invalid");
        return DT_ERR_FAILED;
    }
    token = tokenValue.asString();
    return DT_SUCCESS;
}

} // namespace bm_transfers
