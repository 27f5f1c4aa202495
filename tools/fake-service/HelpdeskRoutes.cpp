/*
 * Plays a helpdesk that accepts attachments and then requests that refer to them. An upload is
 * kept in memory and answered with a token; a later request is checked field by field, and its
 * tokens are looked up among the stored uploads before it is recorded. Both handlers run on server
 * threads and share the two lists with the accessors under one mutex.
 */
#include "tools/fake-service/HelpdeskRoutes.h"

#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceExchange.h"

#include <algorithm>

namespace fake_service
{

namespace
{

// The helpdesk's answer to a record it cannot take.
void invalidRecord(ServiceReply& reply, const std::string& description)
{
    Json::Value error(Json::objectValue);
    error["error"] = "RecordInvalid";
    error["description"] = description;
    reply.setJson(422, error);
}

// The isObject() test comes first because jsoncpp's member lookups throw on a value such as a
// string or array. A missing parent arrives as null and simply fails.
bool isText(const Json::Value& object, const char* name)
{
    return object.isObject() && object.isMember(name) && object[name].isString() && !object[name].asString().empty();
}

} // namespace

HelpdeskRoutes::HelpdeskRoutes(FakeService& service)
{
    service.routes().add("POST", "/api/v2/uploads.json", [this](ServiceRequest& request, ServiceReply& reply) {
        auto name = request.queryValues.find("filename");
        if (name == request.queryValues.end() || name->second.empty())
        {
            Json::Value error(Json::objectValue);
            error["error"] = "filename is required";
            reply.setJson(400, error);
            return;
        }
        HelpdeskUpload upload{name->second, request.header("Content-Type"), request.body, std::string()};
        Json::Value result(Json::objectValue);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Numbering and appending happen under one lock, so two simultaneous uploads cannot
            // get the same token. The list never shrinks; the first token is "upload-token-1".
            upload.token = "upload-token-" + std::to_string(m_uploads.size() + 1);
            m_uploads.push_back(upload);
        }
        result["upload"]["token"] = upload.token;
        result["upload"]["attachment"]["file_name"] = upload.fileName;
        result["upload"]["attachment"]["size"] = Json::UInt64(upload.bytes.size());
        reply.setJson(201, result);
    });

    service.routes().add("POST", "/api/v2/requests.json", [this](ServiceRequest& request, ServiceReply& reply) {
        Json::Value body;
        if (!request.jsonBody(body) || !body["request"].isObject())
        {
            invalidRecord(reply, "request object missing");
            return;
        }
        const Json::Value& record = body["request"];
        const Json::Value& requester = record["requester"];
        const Json::Value& comment = record["comment"];
        if (!isText(requester, "name") || !isText(requester, "email") ||
            requester["email"].asString().find('@') == std::string::npos)
        {
            invalidRecord(reply, "Requester: name and a valid email are required");
            return;
        }
        if (!isText(record, "subject") || !isText(comment, "body"))
        {
            invalidRecord(reply, "Subject and description are required");
            return;
        }
        // The comment is known to be an object here, since isText() accepted its body; indexing it
        // earlier could throw.
        const Json::Value& uploads = comment["uploads"];
        if (!uploads.isNull() && !uploads.isArray())
        {
            invalidRecord(reply, "uploads must be a list of tokens");
            return;
        }
        Json::Value result(Json::objectValue);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A null value iterates as empty, so a request without uploads passes straight
            // through.
            for (const Json::Value& token : uploads)
            {
                const bool known = token.isString() &&
                                   std::any_of(m_uploads.begin(), m_uploads.end(), [&](const HelpdeskUpload& upload) {
                                       return upload.token == token.asString();
                                   });
                if (!known)
                {
                    // Returning before the push_back leaves no trace of a refused request, and the
                    // ids of later ones are unaffected.
                    invalidRecord(reply, "Attachment token is invalid");
                    return;
                }
            }
            m_requests.push_back(record);
            // Taken after the append and still under the lock, so the first request gets id 1 and
            // ids follow the order of the list.
            result["request"]["id"] = Json::UInt64(m_requests.size());
        }
        result["request"]["subject"] = record["subject"];
        result["request"]["status"] = "new";
        reply.setJson(201, result);
    });
}

std::vector<HelpdeskUpload> HelpdeskRoutes::uploads() const
{
    // The copy is made under the lock, so a test can go through it while server threads keep
    // appending.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uploads;
}

std::vector<Json::Value> HelpdeskRoutes::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

} // namespace fake_service
