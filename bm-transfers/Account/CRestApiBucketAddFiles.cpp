/*
 * Sends the names and sizes of files to a bucket and turns the reply into upload records.
 * sendRequest builds the JSON body and leaves the token header to CRestApiAuthBase;
 * receiveResponse then walks the nested reply. Lookups tolerate absent parts, so a sparse reply
 * gives records with empty fields, not an error.
 */
#include "bm-transfers/Account/CRestApiBucketAddFiles.h"

#include "bm-transfers/Account/AccountJson.h"

#include <json/value.h>

namespace bm_transfers
{

namespace
{

// The file times the call announces; the service takes the real ones from the upload.
const char* const FILE_TIME = "2008-08-01T02:00:00.000Z";

// Answers the shared null value for a non-object, so lookups can be chained through levels that
// may be absent. The reference points into the given object, which must outlive it.
const Json::Value& member(const Json::Value& object, const char* name)
{
    return object.isObject() ? object[name] : Json::Value::nullSingleton();
}

} // namespace

dt_error CRestApiBucketAddFiles::sendRequest(const RequestDetails& details)
{
    Json::Value body(Json::objectValue);
    body["token"] = details.token;
    body["bucketId"] = details.bucketId;
    body["uploader"] = "DESKTOP";
    body["cloneFiles"] = Json::Value(Json::arrayValue);
    Json::Value files(Json::arrayValue);
    for (const FileInfo& file : details.files)
    {
        Json::Value entry(Json::objectValue);
        entry["name"] = file.name;
        entry["size"] = Json::UInt64(file.size);
        entry["created"] = FILE_TIME;
        entry["modified"] = FILE_TIME;
        entry["path"] = Json::Value(Json::nullValue);
        files.append(entry);
    }
    body["files"] = files;
    // The id goes through encodeComponent for the path, while the body carries it as it stands.
    return CRestApiAuthBase::sendRequest("/api/v2/bucket/" + encodeComponent(details.bucketId) +
                                             "/files",
                                         body, details);
}

dt_error CRestApiBucketAddFiles::receiveResponse(Response& response)
{
    Json::Value reply;
    dt_error result = CRestApiCallBase::receiveResponse(reply, false);
    if (result != DT_SUCCESS)
        return result;
    const Json::Value& files = member(reply, "files");
    if (!files.isArray())
        return DT_SUCCESS;
    for (const Json::Value& file : files)
    {
        // A new record for each entry, so that fields absent from one file do not keep the values
        // of the file before.
        FileUploadDetails details;
        account_json::readString(member(file, "file"), "id", details.id);
        const Json::Value& put = member(member(file, "uploadDetails"), "put");
        account_json::readString(put, "url", details.url);
        account_json::readUInt64(put, "expires", details.expires);
        const Json::Value& headers = member(put, "headers");
        if (headers.isObject())
        {
            for (const std::string& name : headers.getMemberNames())
            {
                const Json::Value& value = headers[name];
                // asString throws for arrays and objects, so these are skipped, as is null. A
                // number such as 5 becomes "5".
                if (value.isString() || value.isNumeric() || value.isBool())
                    details.headers.emplace_back(name, value.asString());
            }
        }
        // Added even when its fields are empty, so that records follow the order of the reply. The
        // list is not cleared first.
        response.files.push_back(details);
    }
    return DT_SUCCESS;
}

} // namespace bm_transfers
