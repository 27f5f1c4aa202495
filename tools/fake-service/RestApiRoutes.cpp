/*
 * Answers the REST calls for buckets, single uploads, downloads and multi-part uploads from the
 * shared ServiceState data. Each handler runs its body through guarded, which holds the state
 * lock, sends the filled JSON with status 200, or turns a thrown Refusal into an error reply. The
 * handlers make their checks before they write, so a refused request leaves buckets, files,
 * uploads and objects as they were. A multi-part upload goes through initialize, which announces
 * the parts, and then complete, which joins the received parts into a stored object, or abort,
 * which drops them.
 */
#include "tools/fake-service/RestApiRoutes.h"

#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/PercentCoding.h"
#include "tools/fake-service/ServiceExchange.h"

#include <algorithm>
#include <set>

namespace fake_service
{

namespace
{

const char* const kInvalidRequest = "bremmel.service.validation.InvalidRequestException";
const char* const kInvalidToken = "bremmel.service.auth.InvalidTokenException";
const char* const kBucketNotFound = "bremmel.service.bucket.BucketNotFoundException";
const char* const kFileNotFound = "bremmel.service.bucket.FileNotFoundException";
const char* const kBucketStatus = "bremmel.service.bucket.BucketStatusException";
const char* const kFileStatus = "bremmel.service.bucket.FileStatusException";
const char* const kUploadNotFound = "bremmel.service.upload.UploadNotFoundException";
const char* const kIncompleteUpload = "bremmel.service.upload.IncompleteUploadException";

// One hour, 3,600,000 ms, added to the current time for each "expires" value in a reply.
const std::uint64_t kUrlLifetimeMs = 3600 * 1000;

// Thrown by the checks below; turned into the service's error reply.
struct Refusal
{
    int status;
    std::string type;
    std::string message;
};

// Does not return: the callers go on to read the member straight after the check and rely on the
// throw to stop them.
void refuseInvalid(const std::string& member)
{
    throw Refusal{400, kInvalidRequest, "missing or invalid member: " + member};
}

std::string textMember(const Json::Value& body, const char* name)
{
    if (!body.isMember(name) || !body[name].isString())
        refuseInvalid(name);
    return body[name].asString();
}

// A text, or null for "none"; the service refuses any other type.
std::string textOrNullMember(const Json::Value& body, const char* name)
{
    if (!body.isMember(name))
        refuseInvalid(name);
    if (body[name].isNull())
        return std::string();
    if (!body[name].isString())
        refuseInvalid(name);
    return body[name].asString();
}

// Negative numbers and fractions fail isUInt64 and are refused with status 400, as are booleans
// and numbers written as text.
std::uint64_t uint64Member(const Json::Value& body, const char* name)
{
    if (!body.isMember(name) || !body[name].isUInt64() || body[name].isBool() || body[name].isString())
        refuseInvalid(name);
    return body[name].asUInt64();
}

Json::Value parseBody(const ServiceRequest& request)
{
    Json::Value body;
    if (!request.jsonBody(body))
        throw Refusal{400, kInvalidRequest, "body is not a JSON object"};
    return body;
}

// The body's ids and token checked against the path and the bucket.
Json::Value checkedFileBody(const ServiceRequest& request)
{
    // The ids are sent twice, in the path and in the body, and must agree. The path values are
    // already decoded by the route match, so the body has to carry the plain id, not its
    // percent-encoded form.
    Json::Value body = parseBody(request);
    if (textMember(body, "bucketId") != request.params.at("bucketId"))
        refuseInvalid("bucketId");
    if (textMember(body, "fileId") != request.params.at("fileId"))
        refuseInvalid("fileId");
    // Only makes sure that the token is a text, so that handlers can read body["token"] without
    // another check. checkedBucket compares it with the bucket's token later.
    textMember(body, "token");
    return body;
}

// An unknown bucket gives 404 before the token is looked at; a wrong token for a known bucket
// gives 401. The reference points into data, so it must not be kept beyond the guarded body.
Bucket& checkedBucket(ServiceState::Data& data, const std::string& bucketId, const std::string& token)
{
    auto it = data.buckets.find(bucketId);
    if (it == data.buckets.end())
        throw Refusal{404, kBucketNotFound, "no such bucket"};
    if (it->second.token != token)
        throw Refusal{401, kInvalidToken, "token not valid for this bucket"};
    return it->second;
}

// Both the flag and the status must permit it. Only uploadDetails and multipartInitialize ask, so
// an upload already begun can still be completed or aborted after the bucket has moved to another
// status.
void checkUploadsAllowed(const Bucket& bucket)
{
    if (!bucket.uploadAllowed || (bucket.status != "INITIALIZED" && bucket.status != "EDITING"))
        throw Refusal{409, kBucketStatus, "bucket does not accept uploads"};
}

FileRecord& checkedFile(ServiceState::Data& data, const std::string& bucketId, const std::string& fileId)
{
    auto it = data.files.find({bucketId, fileId});
    if (it == data.files.end())
        throw Refusal{404, kFileNotFound, "no such file"};
    return it->second;
}

// A file without a record passes, because the callers create the record right afterwards. Only a
// file reported as CANCELLED or DELETED through the status call is turned away, with 409.
void checkFileAccepted(ServiceState::Data& data, const std::string& bucketId, const std::string& fileId)
{
    auto it = data.files.find({bucketId, fileId});
    if (it != data.files.end() && (it->second.status == "CANCELLED" || it->second.status == "DELETED"))
        throw Refusal{409, kFileStatus, "file no longer accepted"};
}

Json::Value fileJson(const FileRecord& file)
{
    Json::Value value(Json::objectValue);
    value["id"] = file.fileId;
    value["bucketId"] = file.bucketId;
    // The cast picks a Json::Value constructor without ambiguity on platforms where std::uint64_t
    // is a different type from Json::UInt64.
    value["size"] = Json::UInt64(file.size);
    // An empty digest stands for "none" in the records and goes out as JSON null, the same form in
    // which textOrNullMember accepts it.
    value["md5Digest"] = file.md5Digest.empty() ? Json::Value() : Json::Value(file.md5Digest);
    value["status"] = file.status;
    return value;
}

// A URL of the double's own, pre-signed, at the origin the request came to.
std::string signedUrl(const ServiceRequest& request, const std::string& path)
{
    return request.service->signedUrl(request, path);
}

Json::Value uploadHeaders()
{
    Json::Value headers(Json::objectValue);
    headers["Content-Type"] = "application/octet-stream";
    return headers;
}

// The route parameters are decoded, so they are encoded again here. Ids "b1" and "x/y" give
// "/b1/x%2Fy", where the slash in the id cannot be mistaken for a segment border.
std::string filePath(const ServiceRequest& request)
{
    return "/" + percentEncode(request.params.at("bucketId")) + "/" + percentEncode(request.params.at("fileId"));
}

// Runs a handler body under the state lock and turns a refusal into the error reply.
void guarded(ServiceRequest& request, ServiceReply& reply,
             const std::function<void(ServiceState::Data&, Json::Value&)>& body)
{
    try
    {
        // The result is filled under the lock but written to the reply only once the body has
        // finished. A refusal skips setJson, so a half-filled result is never sent. Only Refusal
        // is caught here; other exceptions pass on to the caller.
        Json::Value result(Json::objectValue);
        request.service->state().modify([&](ServiceState::Data& data) { body(data, result); });
        reply.setJson(200, result);
    }
    catch (const Refusal& refusal)
    {
        reply.setError(refusal.status, refusal.type, refusal.message);
    }
}

void bucketStatus(ServiceRequest& request, ServiceReply& reply)
{
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        // A GET carries its token in the query instead of a body. A missing token gets the same
        // 401 and error type as a wrong one.
        auto token = request.queryValues.find("token");
        if (token == request.queryValues.end())
            throw Refusal{401, kInvalidToken, "no token"};
        const Bucket& bucket = checkedBucket(data, request.params.at("bucketId"), token->second);
        Json::Value& value = result["bucket"];
        value["id"] = bucket.id;
        value["status"] = bucket.status;
        value["uploadAllowed"] = bucket.uploadAllowed;
        value["created"] = Json::UInt64(bucket.created);
    });
}

// Announces a single-part upload and hands out its PUT URL. The body is validated first, then the
// bucket, then the file, so a malformed body gives 400 even when the token is wrong too.
void uploadDetails(ServiceRequest& request, ServiceReply& reply)
{
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        const Json::Value body = checkedFileBody(request);
        const std::string md5 = textOrNullMember(body, "md5Digest");
        const std::uint64_t size = uint64Member(body, "size");
        if (textMember(body, "uploader") != "DESKTOP")
            refuseInvalid("uploader");
        const std::string& bucketId = request.params.at("bucketId");
        const std::string& fileId = request.params.at("fileId");
        checkUploadsAllowed(checkedBucket(data, bucketId, body["token"].asString()));
        checkFileAccepted(data, bucketId, fileId);
        // Creates the record on the first call and reuses it on later ones. Size and digest are
        // overwritten by a repeated announcement, while status, progress and earlier status
        // reports stay.
        FileRecord& file = data.files[{bucketId, fileId}];
        file.bucketId = bucketId;
        file.fileId = fileId;
        file.size = size;
        file.md5Digest = md5;
        result["file"] = fileJson(file);
        Json::Value& put = result["put"];
        put["url"] = signedUrl(request, "/upload" + filePath(request));
        put["expires"] = Json::UInt64(ServiceState::nowMs() + kUrlLifetimeMs);
        put["headers"] = uploadHeaders();
    });
}

// Takes a client's progress report for a file announced before; an unknown file gives 404 and no
// record is created. Each accepted word replaces the previous status, whatever that was. The set
// of words is built once and only read afterwards.
void fileStatus(ServiceRequest& request, ServiceReply& reply)
{
    static const std::set<std::string> words = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED",
                                                "CANCELLED",   "DELETED",   "EXPIRED"};
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        const Json::Value body = checkedFileBody(request);
        const std::uint64_t progress = uint64Member(body, "progress");
        const std::string status = textMember(body, "status");
        if (words.count(status) == 0)
            refuseInvalid("status");
        checkedBucket(data, request.params.at("bucketId"), body["token"].asString());
        FileRecord& file = checkedFile(data, request.params.at("bucketId"), request.params.at("fileId"));
        file.status = status;
        file.progress = progress;
        // Keeps the whole sequence of reports, where status and progress hold just the latest one.
        file.statusReports.emplace_back(status, progress);
        result["file"] = fileJson(file);
    });
}

// Checks the token's presence before the action, so a request lacking both gets 401 and not 400.
void downloadDetails(ServiceRequest& request, ServiceReply& reply)
{
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        auto token = request.queryValues.find("token");
        if (token == request.queryValues.end())
            throw Refusal{401, kInvalidToken, "no token"};
        auto action = request.queryValues.find("action");
        if (action == request.queryValues.end() || action->second != "DOWNLOAD")
            refuseInvalid("action");
        const std::string& bucketId = request.params.at("bucketId");
        const std::string& fileId = request.params.at("fileId");
        checkedBucket(data, bucketId, token->second);
        // Looks for stored bytes, not for a file record: a file that was announced but has no
        // stored object is still answered with 404. Digest and size below are taken from that
        // object, not from the announcement.
        auto object = data.objects.find({bucketId, fileId});
        if (object == data.objects.end())
            throw Refusal{404, kFileNotFound, "no such file"};
        Json::Value& file = result["file"];
        file["id"] = fileId;
        file["bucketId"] = bucketId;
        file["md5Digest"] = object->second.eTag;
        file["size"] = Json::UInt64(object->second.bytes.size());
        result["url"] = signedUrl(request, "/objects" + filePath(request));
        result["expires"] = Json::UInt64(ServiceState::nowMs() + kUrlLifetimeMs);
        // An object with a part list, as multipartComplete stores it, gets a manifest URL as well.
        // For an object without parts the member is left out entirely.
        if (!object->second.parts.empty())
            result["multipartManifestUrl"] = signedUrl(request, "/manifests" + filePath(request));
    });
}

// An upload id that exists but belongs to another bucket or file gets the same 404 as an unknown
// one, so an id cannot be used through another file's path.
MultipartUpload& checkedUpload(ServiceState::Data& data, const ServiceRequest& request, const std::string& uploadId)
{
    auto it = data.uploads.find(uploadId);
    if (it == data.uploads.end() || it->second.bucketId != request.params.at("bucketId") ||
        it->second.fileId != request.params.at("fileId"))
        throw Refusal{404, kUploadNotFound, "no such multi-part upload"};
    return it->second;
}

// Starts a multi-part upload, or resumes one when uploadId is given, and replies with a URL for
// each part. The part list is checked in full before any state changes.
void multipartInitialize(ServiceRequest& request, ServiceReply& reply)
{
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        const Json::Value body = checkedFileBody(request);
        const std::string md5 = textOrNullMember(body, "md5Digest");
        const std::uint64_t size = uint64Member(body, "size");
        const std::string uploadId = textOrNullMember(body, "uploadId");
        if (textMember(body, "uploader") != "DESKTOP")
            refuseInvalid("uploader");
        if (!body.isMember("parts") || !body["parts"].isArray() || body["parts"].empty())
            refuseInvalid("parts");
        std::vector<UploadPart> parts;
        std::set<std::uint32_t> numbers;
        std::uint64_t total = 0;
        for (const Json::Value& item : body["parts"])
        {
            if (!item.isObject())
                refuseInvalid("parts");
            const std::string partMd5 = textOrNullMember(item, "md5Digest");
            // insert reports false for a number already in the set, which refuses duplicates in
            // the same test as zero and non-integers. The parts may come in any order.
            if (!item.isMember("number") || !item["number"].isUInt() || item["number"].isBool() ||
                item["number"].asUInt() == 0 || !numbers.insert(item["number"].asUInt()).second)
                refuseInvalid("parts.number");
            UploadPart part;
            part.number = item["number"].asUInt();
            part.size = uint64Member(item, "size");
            part.md5Announced = partMd5;
            total += part.size;
            parts.push_back(part);
        }
        if (total != size)
            throw Refusal{400, kInvalidRequest, "part sizes do not add up to the file size"};
        // Parts are numbered 1 to n without gaps, and only the last may be smaller than the minimum.
        if (*numbers.rbegin() != numbers.size())
            refuseInvalid("parts.number");
        const std::uint64_t minPartSize = data.minPartSize;
        for (const UploadPart& part : parts)
        {
            // The last part is the one whose number equals the count, wherever it stands in the
            // list. With a minimum of 5, sizes 5, 5, 2 for parts 1 to 3 pass, while 5, 2, 5 are
            // refused because of part 2.
            if (part.number != numbers.size() && part.size < minPartSize)
                throw Refusal{400, kInvalidRequest, "part " + std::to_string(part.number) + " is too small"};
        }

        const std::string& bucketId = request.params.at("bucketId");
        const std::string& fileId = request.params.at("fileId");
        checkUploadsAllowed(checkedBucket(data, bucketId, body["token"].asString()));
        checkFileAccepted(data, bucketId, fileId);

        MultipartUpload* upload = nullptr;
        if (!uploadId.empty())
        {
            upload = &checkedUpload(data, request, uploadId);
        }
        else
        {
            // The counter advances only for a new upload that has passed the checks; resuming
            // keeps the id the client already has.
            const std::string id = "upload-" + std::to_string(data.nextId++);
            upload = &data.uploads[id];
            upload->uploadId = id;
            upload->bucketId = bucketId;
            upload->fileId = fileId;
        }
        upload->size = size;
        std::map<std::uint32_t, UploadPart> announced;
        for (const UploadPart& part : parts)
        {
            // A part received earlier is kept, bytes included, if its size is unchanged and the
            // new digest is null or equals the stored md5Hex exactly. Otherwise the fresh
            // announcement takes its place: a part received with 5 bytes and now announced with 6
            // must be sent again.
            auto old = upload->parts.find(part.number);
            if (old != upload->parts.end() && old->second.received && old->second.size == part.size &&
                (part.md5Announced.empty() || part.md5Announced == old->second.md5Hex))
                announced[part.number] = old->second;
            else
                announced[part.number] = part;
        }
        // Replaces the whole map, so parts of the earlier announcement that are not named this
        // time are dropped. multipartComplete relies on the map holding just the numbers 1 to n.
        upload->parts = std::move(announced);

        FileRecord& file = data.files[{bucketId, fileId}];
        file.bucketId = bucketId;
        file.fileId = fileId;
        file.size = size;
        file.md5Digest = md5;
        file.uploadId = upload->uploadId;

        result["file"] = fileJson(file);
        result["uploadId"] = upload->uploadId;
        // The reply lists the announced parts in the order asked, including those already
        // received. The switch changes this list alone and leaves upload->parts as it is. For
        // parts 1, 2, 3, REVERSED gives 3, 2, 1, WITH_EXTRA gives 1, 2, 3, 4 and WITHOUT_LAST
        // gives 1, 2.
        std::vector<std::uint32_t> listed;
        for (const UploadPart& part : parts)
            listed.push_back(part.number);
        switch (data.partListing)
        {
        case ServiceState::Data::PartListing::REVERSED:
            std::reverse(listed.begin(), listed.end());
            break;
        case ServiceState::Data::PartListing::WITH_EXTRA:
            listed.push_back(static_cast<std::uint32_t>(listed.size() + 1));
            break;
        case ServiceState::Data::PartListing::WITHOUT_LAST:
            listed.pop_back();
            break;
        case ServiceState::Data::PartListing::AS_ASKED:
            break;
        }
        Json::Value& details = result["partUploadDetails"];
        details = Json::Value(Json::arrayValue);
        for (const std::uint32_t number : listed)
        {
            Json::Value item(Json::objectValue);
            item["number"] = number;
            item["url"] =
                signedUrl(request, "/parts/" + percentEncode(upload->uploadId) + "/" + std::to_string(number));
            item["expires"] = Json::UInt64(ServiceState::nowMs() + kUrlLifetimeMs);
            item["headers"] = uploadHeaders();
            details.append(item);
        }
    });
}

// Joins the received parts into one object. After a refusal the upload is still there, so the
// client can send what is missing and call again.
void multipartComplete(ServiceRequest& request, ServiceReply& reply)
{
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        const Json::Value body = checkedFileBody(request);
        if (!body.isMember("numberOfParts") || !body["numberOfParts"].isUInt() || body["numberOfParts"].isBool())
            refuseInvalid("numberOfParts");
        const std::uint32_t count = body["numberOfParts"].asUInt();
        const std::string uploadId = textMember(body, "uploadId");
        const std::string& bucketId = request.params.at("bucketId");
        const std::string& fileId = request.params.at("fileId");
        checkedBucket(data, bucketId, body["token"].asString());
        MultipartUpload& upload = checkedUpload(data, request, uploadId);
        // A count of zero fails here too, because initialize never leaves an upload without parts.
        if (count != upload.parts.size())
            throw Refusal{400, kIncompleteUpload, "numberOfParts differs from the parts announced"};
        StoredObject object;
        std::vector<std::string> digests;
        std::uint64_t assembled = 0;
        for (const auto& part : upload.parts)
            assembled += part.second.received ? part.second.bytes.size() : 0;
        // Walks the numbers upwards so that bytes, part list and digests all end up in part order,
        // whatever order the parts were announced or received in. The first gap is named in the
        // refusal.
        for (std::uint32_t number = 1; number <= count; ++number)
        {
            auto part = upload.parts.find(number);
            if (part == upload.parts.end() || !part->second.received)
                throw Refusal{400, kIncompleteUpload, "part " + std::to_string(number) + " missing"};
            object.bytes += part->second.bytes;
            object.parts.push_back(ObjectPart{part->second.size, number, part->second.md5Hex});
            digests.push_back(part->second.md5Hex);
        }
        // Compares the bytes really held with the announced file size, which the part count alone
        // does not show. Every part is known to be received by now, so the sum covers them all.
        if (assembled != upload.size)
            throw Refusal{400, kIncompleteUpload, "the parts do not add up to the file size"};
        object.eTag = ServiceState::multipartETag(digests);
        // Replaces an object already stored under the same ids. The ETag has to be set before this
        // move, and upload must not be used after the erase below, which destroys what it refers
        // to.
        data.objects[{bucketId, fileId}] = std::move(object);
        data.uploads.erase(uploadId);
        FileRecord& file = data.files[{bucketId, fileId}];
        file.bucketId = bucketId;
        file.fileId = fileId;
        // The file no longer points to the erased upload. Its status is not touched here; that
        // changes through the status call.
        file.uploadId.clear();
        result["file"] = fileJson(file);
    });
}

void multipartAbort(ServiceRequest& request, ServiceReply& reply)
{
    guarded(request, reply, [&](ServiceState::Data& data, Json::Value& result) {
        const Json::Value body = checkedFileBody(request);
        const std::string uploadId = textMember(body, "uploadId");
        const std::string& bucketId = request.params.at("bucketId");
        const std::string& fileId = request.params.at("fileId");
        checkedBucket(data, bucketId, body["token"].asString());
        // Called for its refusal alone: without it, erase would silently ignore an unknown id or
        // remove an upload belonging to another file.
        checkedUpload(data, request, uploadId);
        // Discards the parts received so far. The file record stays, with its uploadId cleared,
        // and an object stored earlier for the same file is left alone.
        data.uploads.erase(uploadId);
        FileRecord& file = data.files[{bucketId, fileId}];
        file.bucketId = bucketId;
        file.fileId = fileId;
        file.uploadId.clear();
        result["file"] = fileJson(file);
    });
}

} // namespace

void addRestApiRoutes(FakeService& service)
{
    // The names in braces become the keys of request.params and must match the ones the handlers
    // read with at(), which throws for an unknown key.
    RouteTable& routes = service.routes();
    routes.add("GET", "/api/v2/bucket/{bucketId}", bucketStatus);
    routes.add("POST", "/api/v2/bucket/{bucketId}/file/{fileId}/upload", uploadDetails);
    routes.add("POST", "/api/v2/bucket/{bucketId}/file/{fileId}/status", fileStatus);
    routes.add("GET", "/api/v2/bucket/{bucketId}/file/{fileId}/download", downloadDetails);
    routes.add("POST", "/api/v2/bucket/{bucketId}/file/{fileId}/upload/multipart/initialize", multipartInitialize);
    routes.add("POST", "/api/v2/bucket/{bucketId}/file/{fileId}/upload/multipart/complete", multipartComplete);
    routes.add("POST", "/api/v2/bucket/{bucketId}/file/{fileId}/upload/multipart/abort", multipartAbort);
}

} // namespace fake_service
