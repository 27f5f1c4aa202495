/*
 * Serves the storage side of the double: whole-file uploads, single parts, object downloads with
 * optional byte ranges, and part manifests. Every handler first checks the URL's signature and,
 * for a PUT, the content type, and answers 403 before any lookup. The PUT handlers hash the body,
 * then check and store it inside one modify() call on the shared state, noting the outcome in
 * local flags from which the reply is built afterwards. The GET handlers look up the finished
 * object and describe or slice it.
 */
#include "tools/fake-service/ObjectRoutes.h"

#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceExchange.h"

#include <cstdlib>

namespace fake_service
{

namespace
{

const char* const kSignature = "bremmel.service.storage.SignatureDoesNotMatch";
const char* const kNoSuchKey = "bremmel.service.storage.NoSuchKey";
const char* const kBadPart = "bremmel.service.storage.BadPart";
const char* const kBadDigest = "bremmel.service.storage.BadDigest";

bool signedAndHeadersPresent(ServiceRequest& request, ServiceReply& reply, bool put)
{
    if (!request.service->signatureValid(request))
    {
        reply.setError(403, kSignature, "signature not valid");
        return false;
    }
    // The headers handed out with an upload URL are part of its signature.
    if (put && request.header("Content-Type") != "application/octet-stream")
    {
        reply.setError(403, kSignature, "signed header missing");
        return false;
    }
    return true;
}

// The MD5 goes out in double quotes, as HTTP requires of an ETag, while the state keeps it bare.
void answerPut(ServiceReply& reply, const std::string& md5)
{
    reply.setBytes(200, std::string());
    reply.headers.emplace_back("ETag", "\"" + md5 + "\"");
}

void putSinglePart(ServiceRequest& request, ServiceReply& reply)
{
    if (!signedAndHeadersPresent(request, reply, true))
        return;
    const std::string md5 = ServiceState::md5Hex(request.body);
    bool digestMatches = true;
    request.service->state().modify([&](ServiceState::Data& data) {
        // A digest announced with the upload details must be that of the bytes received.
        auto file = data.files.find({request.params.at("bucketId"), request.params.at("fileId")});
        if (file != data.files.end() && !file->second.md5Digest.empty() && file->second.md5Digest != md5)
        {
            // Leaving here, before the lookup below can create an entry, keeps an earlier object
            // under the same key as it was.
            digestMatches = false;
            return;
        }
        StoredObject& object = data.objects[{request.params.at("bucketId"), request.params.at("fileId")}];
        object.bytes = request.body;
        object.eTag = md5;
        // The new content was sent whole, so a part list left from an earlier object would no
        // longer describe it. With the list empty, getManifest() answers 404.
        object.parts.clear();
    });
    if (!digestMatches)
        reply.setError(400, kBadDigest, "content differs from the digest announced");
    else
        answerPut(reply, md5);
}

void putPart(ServiceRequest& request, ServiceReply& reply)
{
    if (!signedAndHeadersPresent(request, reply, true))
        return;
    const std::string md5 = ServiceState::md5Hex(request.body);
    char* end = nullptr;
    const unsigned long number = std::strtoul(request.params.at("number").c_str(), &end, 10);
    bool stored = false;
    bool sizeMatches = true;
    bool digestMatches = true;
    request.service->state().modify([&](ServiceState::Data& data) {
        auto upload = data.uploads.find(request.params.at("uploadId"));
        if (upload == data.uploads.end())
            return;
        // Only part numbers already listed for the upload are accepted; find() is used so that an
        // unknown number does not create a part.
        auto part = upload->second.parts.find(static_cast<std::uint32_t>(number));
        if (part == upload->second.parts.end())
            return;
        // Means that the upload and part exist, not that the bytes were kept: it is set before the
        // size and digest checks so that their failures get 400 rather than 404.
        stored = true;
        if (part->second.size != request.body.size())
        {
            sizeMatches = false;
            return;
        }
        if (!part->second.md5Announced.empty() && part->second.md5Announced != md5)
        {
            digestMatches = false;
            return;
        }
        // Reached only after both checks, so a refused attempt leaves the part's earlier bytes and
        // received flag alone, and an accepted repeat overwrites them.
        part->second.bytes = request.body;
        part->second.md5Hex = md5;
        part->second.received = true;
    });
    if (!stored)
        reply.setError(404, kNoSuchKey, "no such upload or part");
    else if (!sizeMatches)
        reply.setError(400, kBadPart, "part size differs from the size announced");
    else if (!digestMatches)
        reply.setError(400, kBadDigest, "part content differs from the digest announced");
    else
        answerPut(reply, md5);
}

// "bytes=first-last", "bytes=first-" or "bytes=-suffix" against a body of the given size.
bool parseRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last)
{
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string spec = header.substr(prefix.size());
    const std::size_t dash = spec.find('-');
    // A list of several ranges is refused here, which getObject() turns into a 416.
    if (dash == std::string::npos || spec.find(',') != std::string::npos)
        return false;
    const std::string a = spec.substr(0, dash);
    const std::string b = spec.substr(dash + 1);
    auto digits = [](const std::string& s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (a.empty())
    {
        if (!digits(b) || size == 0)
            return false;
        const std::uint64_t suffix = std::strtoull(b.c_str(), nullptr, 10);
        if (suffix == 0)
            return false;
        // For 1000 bytes, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives the whole body
        // from 0. The comparison also keeps the unsigned subtraction from wrapping.
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
        return true;
    }
    if (!digits(a) || (!b.empty() && !digits(b)))
        return false;
    first = std::strtoull(a.c_str(), nullptr, 10);
    // For an empty body size - 1 wraps to the largest value, but the next check refuses it because
    // first is never below a size of 0.
    last = b.empty() ? size - 1 : std::strtoull(b.c_str(), nullptr, 10);
    if (first >= size || last < first)
        return false;
    // An end past the body is shortened, not refused. This must happen before the caller computes
    // the length and the Content-Range header from it.
    if (last >= size)
        last = size - 1;
    return true;
}

void getObject(ServiceRequest& request, ServiceReply& reply)
{
    if (!signedAndHeadersPresent(request, reply, false))
        return;
    const auto object = request.service->state().object(request.params.at("bucketId"), request.params.at("fileId"));
    if (!object)
    {
        reply.setError(404, kNoSuchKey, "no such object");
        return;
    }
    const std::uint64_t size = object->bytes.size();
    reply.headers.emplace_back("ETag", "\"" + object->eTag + "\"");
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    if (!request.hasHeader("Range"))
    {
        reply.setBytes(200, object->bytes);
        return;
    }
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // The bounds are meaningful only when parseRange() returns true; otherwise the reply is a 416
    // that states the size alone.
    if (!parseRange(request.header("Range"), size, first, last))
    {
        reply.setBytes(416, std::string());
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    // Both bounds are inclusive, hence the + 1. "bytes=900-2000" on 1000 bytes sends 100 bytes
    // marked "bytes 900-999/1000".
    reply.setBytes(206, object->bytes.substr(first, last - first + 1));
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(size));
}

void getManifest(ServiceRequest& request, ServiceReply& reply)
{
    if (!signedAndHeadersPresent(request, reply, false))
        return;
    const auto object = request.service->state().object(request.params.at("bucketId"), request.params.at("fileId"));
    // An object without parts, such as one stored by putSinglePart(), has no manifest and is
    // answered like a missing one.
    if (!object || object->parts.empty())
    {
        reply.setError(404, kNoSuchKey, "no such manifest");
        return;
    }
    Json::Value manifest(Json::objectValue);
    // Unquoted here, unlike in the ETag header of getObject(), so a client comparing the two must
    // allow for the quotes.
    manifest["eTag"] = object->eTag;
    manifest["parts"] = Json::Value(Json::arrayValue);
    for (const ObjectPart& part : object->parts)
    {
        Json::Value item(Json::objectValue);
        item["size"] = Json::UInt64(part.size);
        item["number"] = part.number;
        item["eTag"] = part.eTag;
        manifest["parts"].append(item);
    }
    reply.setJson(200, manifest);
}

} // namespace

// The names in braces are the keys the handlers read with params.at(), so a rename has to be made
// in both places. The handlers capture nothing and reach the service through the request.
void addObjectRoutes(FakeService& service)
{
    RouteTable& routes = service.routes();
    routes.add("PUT", "/upload/{bucketId}/{fileId}", putSinglePart);
    routes.add("PUT", "/parts/{uploadId}/{number}", putPart);
    routes.add("GET", "/objects/{bucketId}/{fileId}", getObject);
    routes.add("GET", "/manifests/{bucketId}/{fileId}", getManifest);
}

} // namespace fake_service
