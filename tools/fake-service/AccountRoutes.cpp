/*
 * Adds the account side of the fake service: four POST routes for logging in, creating a bucket,
 * announcing files in it and setting its status. A client normally goes through them in that
 * order, since the login's token opens the bucket and file calls, and the bucket's id and token
 * are needed for the last two. The handlers check the request step by step, and the first failed
 * check fills the reply and ends the call. Users and auth tokens live in this object under its
 * mutex, while buckets and files live in the service's shared state.
 */
#include "tools/fake-service/AccountRoutes.h"

#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/PercentCoding.h"
#include "tools/fake-service/ServiceExchange.h"

namespace fake_service
{

namespace
{

const char* const kInvalidRequest = "bremmel.service.validation.InvalidRequestException";
const char* const kInvalidToken = "bremmel.service.auth.InvalidTokenException";
const char* const kInvalidCredentials = "bremmel.service.auth.InvalidCredentialsException";
const char* const kBucketNotFound = "bremmel.service.bucket.BucketNotFoundException";
// In milliseconds, so 3600 * 1000 = 3600000 is one hour. It is added to nowMs() for the expiry
// times in the replies.
const std::uint64_t kTokenLifetimeMs = 3600 * 1000;

// isObject() is tested first because JsonCpp's member lookup demands an object. A list entry such
// as the number 3 is therefore answered as a missing member instead of raising an exception.
bool isText(const Json::Value& object, const char* name)
{
    return object.isObject() && object.isMember(name) && object[name].isString();
}

bool isArray(const Json::Value& object, const char* name)
{
    return object.isObject() && object.isMember(name) && object[name].isArray();
}

// The body as a JSON object, or a 400 reply naming what is wrong.
bool checkedBody(ServiceRequest& request, ServiceReply& reply, Json::Value& body)
{
    if (!request.jsonBody(body))
    {
        reply.setError(400, kInvalidRequest, "body is not a JSON object");
        return false;
    }
    return true;
}

// The result is always false, so a check can fill in the reply and fail in one statement. The
// route handlers return nothing and discard it with a void cast.
bool refuse(ServiceReply& reply, const std::string& member)
{
    reply.setError(400, kInvalidRequest, "missing or invalid member: " + member);
    return false;
}

// The bucket named in the path, checked against the body's bucket id and token.
bool checkedBucket(ServiceRequest& request, ServiceReply& reply, const Json::Value& body)
{
    // The order decides which error a client sees: a missing token or a body id that differs from
    // the path gives 400, an unknown bucket 404, and only then a wrong token 401.
    if (!isText(body, "token"))
        return refuse(reply, "token");
    if (!isText(body, "bucketId") || body["bucketId"].asString() != request.params.at("bucketId"))
        return refuse(reply, "bucketId");
    std::optional<Bucket> bucket = request.service->state().bucket(request.params.at("bucketId"));
    if (!bucket)
    {
        reply.setError(404, kBucketNotFound, "no such bucket");
        return false;
    }
    if (bucket->token != body["token"].asString())
    {
        reply.setError(401, kInvalidToken, "invalid token");
        return false;
    }
    return true;
}

} // namespace

AccountRoutes::AccountRoutes(FakeService& service)
{
    // The lambdas that use this object's tokens capture this. They run on the server's threads,
    // hence the lock around the maps.
    service.routes().add("POST", "/login", [this](ServiceRequest& request, ServiceReply& reply) {
        Json::Value body;
        if (!checkedBody(request, reply, body))
            return;
        if (!isText(body, "userId"))
            return void(refuse(reply, "userId"));
        if (!isText(body, "password"))
            return void(refuse(reply, "password"));
        Json::Value result(Json::objectValue);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto user = m_passwords.find(body["userId"].asString());
            // Both cases share one reply, so the client cannot tell an unknown user from a wrong
            // password.
            if (user == m_passwords.end() || user->second != body["password"].asString())
            {
                reply.setError(401, kInvalidCredentials, "unknown user or wrong password");
                return;
            }
            // A user has one token at a time: logging in again overwrites the old one, which
            // knownAuthToken() then no longer finds. The counter makes tokens differ,
            // "auth-token-1" for the first login and "auth-token-2" for the next, whoever the user
            // is.
            std::string& token = m_authTokens[user->first];
            token = "auth-token-" + std::to_string(m_nextToken++);
            result["token"] = token;
        }
        result["tokenExpires"] = Json::UInt64(ServiceState::nowMs() + kTokenLifetimeMs);
        reply.setJson(200, result);
    });

    service.routes().add("POST", "/api/v2/bucket/message", [this](ServiceRequest& request, ServiceReply& reply) {
        // Checked before the body is parsed, so a bad token gives 401 even when the JSON is broken
        // too.
        if (!knownAuthToken(request.header("x-bm-auth-token")))
            return reply.setError(401, kInvalidToken, "invalid auth token");
        Json::Value body;
        if (!checkedBody(request, reply, body))
            return;
        if (!isText(body, "type") || body["type"].asString() != "message")
            return void(refuse(reply, "type"));
        if (!isText(body, "uploader"))
            return void(refuse(reply, "uploader"));
        // The three lists must be present as arrays, though they may be empty. Their entries are
        // not looked at here.
        for (const char* list : {"files", "cloneFiles", "recipients"})
        {
            if (!isArray(body, list))
                return void(refuse(reply, list));
        }
        if (!isText(body, "summary"))
            return void(refuse(reply, "summary"));
        Bucket bucket;
        bucket.status = "INITIALIZED";
        bucket.created = ServiceState::nowMs();
        // The id is chosen and stored within one modify() call. bucket is captured by reference,
        // so the id and token set inside are there for the reply afterwards. If the counter stands
        // at 7 and "bucket-7" exists, the loop moves on to "bucket-8" and "bucket-token-8".
        request.service->state().modify([&](ServiceState::Data& data) {
            // A new id never names a bucket that was seeded or added by hand.
            do
            {
                const std::string id = std::to_string(data.nextId++);
                bucket.id = "bucket-" + id;
                bucket.token = "bucket-token-" + id;
            } while (data.buckets.count(bucket.id) != 0);
            data.buckets[bucket.id] = bucket;
        });
        Json::Value result(Json::objectValue);
        result["bucketId"] = bucket.id;
        result["token"] = bucket.token;
        result["tokenExpires"] = Json::UInt64(bucket.created + kTokenLifetimeMs);
        reply.setJson(200, result);
    });

    service.routes().add(
        "POST", "/api/v2/bucket/{bucketId}/files", [this](ServiceRequest& request, ServiceReply& reply) {
            if (!knownAuthToken(request.header("x-bm-auth-token")))
                return reply.setError(401, kInvalidToken, "invalid auth token");
            Json::Value body;
            // checkedBucket() reads body, so it has to come second; the short circuit keeps it
            // from running on a body that failed to parse.
            if (!checkedBody(request, reply, body) || !checkedBucket(request, reply, body))
                return;
            if (!isArray(body, "files"))
                return void(refuse(reply, "files"));
            const std::string& bucketId = request.params.at("bucketId");
            Json::Value result(Json::objectValue);
            result["files"] = Json::Value(Json::arrayValue);
            for (const Json::Value& entry : body["files"])
            {
                if (!isText(entry, "name"))
                    return void(refuse(reply, "files.name"));
                // Accepts whole numbers from 0 up to the 64-bit limit; -1, 1.5 and true are
                // refused.
                if (!entry.isMember("size") || !entry["size"].isUInt64() || entry["size"].isBool())
                    return void(refuse(reply, "files.size"));
                FileRecord file;
                file.bucketId = bucketId;
                file.size = entry["size"].asUInt64();
                // Files draw on the same counter as buckets, so after "bucket-5" the next file may
                // be "file-6". Ids are tested against both announced files and stored objects of
                // this bucket, so a new announcement does not take over an existing one.
                request.service->state().modify([&](ServiceState::Data& data) {
                    do
                        file.fileId = "file-" + std::to_string(data.nextId++);
                    while (data.files.count({bucketId, file.fileId}) != 0 ||
                           data.objects.count({bucketId, file.fileId}) != 0);
                    data.files[{bucketId, file.fileId}] = file;
                });
                // Encoded before signing, because signatureValid() hashes the path as it arrives
                // in the request, still percent-encoded.
                const std::string path = "/upload/" + percentEncode(bucketId) + "/" + percentEncode(file.fileId);
                Json::Value item(Json::objectValue);
                item["file"]["id"] = file.fileId;
                item["file"]["name"] = entry["name"];
                // The chained lookups create the nested objects. put refers into item, so it has
                // to be filled before item is copied into the result by append().
                Json::Value& put = item["uploadDetails"]["put"];
                put["url"] = request.service->signedUrl(request, path);
                put["expires"] = Json::UInt64(ServiceState::nowMs() + kTokenLifetimeMs);
                put["headers"]["Content-Type"] = "application/octet-stream";
                result["files"].append(item);
            }
            reply.setJson(200, result);
        });

    // Needs no login: the bucket's own token, tested by checkedBucket(), is enough, so nothing is
    // captured.
    service.routes().add("POST", "/api/v2/bucket/{bucketId}/status", [](ServiceRequest& request, ServiceReply& reply) {
        Json::Value body;
        if (!checkedBody(request, reply, body) || !checkedBucket(request, reply, body))
            return;
        const std::string status = isText(body, "status") ? body["status"].asString() : std::string();
        // A missing or non-text status matches none of the five names and gets the same 400 as an
        // unknown one. The order of changes is not checked, so any of the five may follow any
        // other.
        if (status != "INITIALIZED" && status != "UPLOADING" && status != "SYNCING" && status != "COMPLETED" &&
            status != "EXPIRED")
            return void(refuse(reply, "status"));
        const std::string& bucketId = request.params.at("bucketId");
        request.service->state().setBucketStatus(bucketId, status);
        Json::Value result(Json::objectValue);
        result["bucket"]["id"] = bucketId;
        result["bucket"]["status"] = status;
        reply.setJson(200, result);
    });
}

// Adding a known user again replaces the password and leaves a token already handed out in place
// until the next login.
void AccountRoutes::addUser(const std::string& userId, const std::string& password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passwords[userId] = password;
}

// Returns a copy, so the caller can go through it without the lock while logins continue.
std::map<std::string, std::string> AccountRoutes::authTokens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_authTokens;
}

bool AccountRoutes::knownAuthToken(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map is keyed by user, so finding a token means walking through the values. An empty
    // token is turned away whatever the map holds.
    for (const auto& entry : m_authTokens)
    {
        if (!token.empty() && entry.second == token)
            return true;
    }
    return false;
}

} // namespace fake_service
