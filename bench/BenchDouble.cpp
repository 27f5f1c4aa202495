// Serves the service double for the channel and manager benchmarks: one object to download and, for
// each part count asked for, one open multi-part upload whose parts split the same file evenly (the
// last part takes the remainder), so that the channels and curl PUT the same parts to the same handlers.
//   bm-bench-double FILE N[,N...] [--manager-part-size BYTES]
// Prints, then serves until SIGINT or SIGTERM:
//   object <url>
//   part <count> <number> <offset> <size> <url>      (one line per part of each upload)
//   ready
// Received part bytes are dropped right after the double stored them (their MD5 stays), so that the
// rounds of a run do not pile up gigabytes in this process. With --manager-part-size, the bucket also
// takes whole-file uploads through the REST API (as the upload manager makes them, in parts of that
// size): their completion checks every part's MD5 against the same range of FILE, and keeps no bytes.
// The object's GET serves its ranges from one shared copy of FILE: the double's own handler copies the
// whole object out of its state for every request, which would make a client that asks for many
// ranges pay for the double's copies rather than its own work.

#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/RouteTable.h"
#include "tools/fake-service/ServiceExchange.h"
#include "tools/fake-service/ServiceState.h"

#include <Poco/MD5Engine.h>

#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const kBucket = "bench";
const char* const kFile = "file";

std::string uploadId(unsigned count)
{
    return "bench-upload-" + std::to_string(count);
}

// The MD5 hex digests of the parts of the given size that split bytes (the last part takes the rest).
std::vector<std::string> partDigests(const std::string& bytes, std::uint64_t partSize)
{
    std::vector<std::string> digests;
    for (std::uint64_t offset = 0; offset < bytes.size(); offset += partSize)
    {
        const std::uint64_t size = std::min<std::uint64_t>(partSize, bytes.size() - offset);
        Poco::MD5Engine engine;
        engine.update(bytes.data() + offset, static_cast<std::size_t>(size));
        digests.push_back(Poco::DigestEngine::digestToHex(engine.digest()));
    }
    return digests;
}

// "bytes=first-last" or "bytes=first-" within size; false for anything else.
bool parseRange(const std::string& header, std::uint64_t size, std::uint64_t& first, std::uint64_t& last)
{
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string spec = header.substr(prefix.size());
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos || dash == 0 || spec.find_first_not_of("0123456789-") != std::string::npos ||
        spec.find('-', dash + 1) != std::string::npos)
        return false;
    first = std::strtoull(spec.substr(0, dash).c_str(), nullptr, 10);
    last = dash + 1 < spec.size() ? std::strtoull(spec.substr(dash + 1).c_str(), nullptr, 10) : size - 1;
    if (first >= size || last < first)
        return false;
    if (last >= size)
        last = size - 1;
    return true;
}

// The bench object's GET: signed, whole or one range, from the shared bytes.
void getSharedObject(const std::string& bytes, const std::string& eTag, fake_service::ServiceRequest& request,
                     fake_service::ServiceReply& reply)
{
    if (!request.service->signatureValid(request))
    {
        reply.setError(403, "bremmel.service.storage.SignatureDoesNotMatch", "signature not valid");
        return;
    }
    reply.headers.emplace_back("ETag", "\"" + eTag + "\"");
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    if (!request.hasHeader("Range"))
    {
        reply.setBytes(200, bytes);
        return;
    }
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!parseRange(request.header("Range"), bytes.size(), first, last))
    {
        reply.setBytes(416, std::string());
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return;
    }
    reply.setBytes(206, bytes.substr(first, last - first + 1));
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                    std::to_string(bytes.size()));
}

// Completes a multi-part upload of the bench bucket without joining its bytes (the trimmer dropped
// them): every part announced must have come, in the expected split, with the digest of the source's
// same range. Anything else is refused, so that a benchmark run cannot pass with wrong bytes.
void completeWithoutBytes(const std::vector<std::string>& expected, fake_service::ServiceRequest& request,
                          fake_service::ServiceReply& reply)
{
    Json::Value body;
    if (!request.jsonBody(body) || !body["uploadId"].isString() || !body["token"].isString() ||
        !body["numberOfParts"].isUInt())
    {
        reply.setError(400, "InvalidRequest", "bad complete request");
        return;
    }
    const std::string bucketId = request.params.at("bucketId");
    const std::string fileId = request.params.at("fileId");
    std::string refusal;
    Json::Value file(Json::objectValue);
    request.service->state().modify([&](fake_service::ServiceState::Data& data) {
        auto bucket = data.buckets.find(bucketId);
        if (bucket == data.buckets.end() || bucket->second.token != body["token"].asString())
        {
            refusal = "unknown bucket or token";
            return;
        }
        auto upload = data.uploads.find(body["uploadId"].asString());
        if (upload == data.uploads.end() || upload->second.bucketId != bucketId || upload->second.fileId != fileId)
        {
            refusal = "no such upload";
            return;
        }
        const auto& parts = upload->second.parts;
        if (body["numberOfParts"].asUInt() != parts.size() || parts.size() != expected.size())
        {
            refusal = "the upload has " + std::to_string(parts.size()) + " parts, the bench expects " +
                      std::to_string(expected.size());
            return;
        }
        for (std::uint32_t number = 1; number <= parts.size(); ++number)
        {
            auto part = parts.find(number);
            if (part == parts.end() || !part->second.received)
            {
                refusal = "part " + std::to_string(number) + " missing";
                return;
            }
            if (part->second.md5Hex != expected[number - 1])
            {
                refusal = "part " + std::to_string(number) + " differs from the source";
                return;
            }
        }
        data.uploads.erase(upload);
        fake_service::FileRecord& record = data.files[{bucketId, fileId}];
        record.uploadId.clear();
        record.status = "COMPLETED";
        file["id"] = fileId;
        file["bucketId"] = bucketId;
        file["size"] = Json::UInt64(record.size);
        file["status"] = record.status;
    });
    if (!refusal.empty())
    {
        std::fprintf(stderr, "complete refused: %s\n", refusal.c_str());
        reply.setError(400, "IncompleteUpload", refusal);
        return;
    }
    Json::Value result(Json::objectValue);
    result["file"] = file;
    reply.setJson(200, result);
}

} // namespace

int main(int argc, char** argv)
{
    std::uint64_t managerPartSize = 0;
    if (argc == 5 && std::string(argv[3]) == "--manager-part-size")
        managerPartSize = std::strtoull(argv[4], nullptr, 10);
    if ((argc != 3 && argc != 5) || (argc == 5 && managerPartSize == 0))
    {
        std::fprintf(stderr, "usage: %s FILE N[,N...] [--manager-part-size BYTES]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned> counts;
    {
        std::stringstream list(argv[2]);
        std::string item;
        while (std::getline(list, item, ','))
        {
            const unsigned long n = std::strtoul(item.c_str(), nullptr, 10);
            if (n == 0)
            {
                std::fprintf(stderr, "bad part count: %s\n", item.c_str());
                return 2;
            }
            counts.push_back(static_cast<unsigned>(n));
        }
    }
    std::string bytes;
    {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
        {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::uint64_t size = bytes.size();

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before any server thread starts

    fake_service::FakeService service;
    fake_service::Bucket bucket;
    bucket.id = kBucket;
    bucket.token = "bench-token";
    bucket.created = fake_service::ServiceState::nowMs();
    service.state().addBucket(bucket);
    service.state().putObject(kBucket, kFile, bytes);
    if (managerPartSize != 0)
    {
        auto expected = std::make_shared<const std::vector<std::string>>(partDigests(bytes, managerPartSize));
        service.routes().add("POST", "/api/v2/bucket/{bucketId}/file/{fileId}/upload/multipart/complete",
                             [expected](fake_service::ServiceRequest& request, fake_service::ServiceReply& reply) {
                                 completeWithoutBytes(*expected, request, reply);
                             });
    }
    // The state keeps the object's record and ETag; its bytes live once, here.
    std::string eTag;
    service.state().modify([&](fake_service::ServiceState::Data& data) {
        auto& object = data.objects[{kBucket, kFile}];
        eTag = object.eTag;
        std::string().swap(object.bytes);
    });
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    bytes = std::string();
    service.routes().add("GET", std::string("/objects/") + kBucket + "/" + kFile,
                         [shared, eTag](fake_service::ServiceRequest& request, fake_service::ServiceReply& reply) {
                             getSharedObject(*shared, eTag, request, reply);
                         });

    for (const unsigned count : counts)
    {
        fake_service::MultipartUpload upload;
        upload.uploadId = uploadId(count);
        upload.bucketId = kBucket;
        upload.fileId = kFile;
        upload.size = size;
        const std::uint64_t each = size / count;
        for (unsigned i = 0; i < count; ++i)
        {
            fake_service::UploadPart part;
            part.number = i + 1;
            part.size = i + 1 == count ? size - each * i : each;
            upload.parts[part.number] = part;
        }
        service.state().modify([&](fake_service::ServiceState::Data& data) { data.uploads[upload.uploadId] = upload; });
    }

    try
    {
        service.start();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "cannot start the double: %s\n", e.what());
        return 1;
    }
    const std::string base = service.baseUrl();
    const std::string objectPath = std::string("/objects/") + kBucket + "/" + kFile;
    std::printf("object %s%s?%s\n", base.c_str(), objectPath.c_str(), service.signQuery(objectPath).c_str());
    for (const unsigned count : counts)
    {
        const std::uint64_t each = size / count;
        for (unsigned i = 0; i < count; ++i)
        {
            const std::string path = "/parts/" + uploadId(count) + "/" + std::to_string(i + 1);
            const std::uint64_t partSize = i + 1 == count ? size - each * i : each;
            std::printf("part %u %u %llu %llu %s%s?%s\n", count, i + 1, static_cast<unsigned long long>(each * i),
                        static_cast<unsigned long long>(partSize), base.c_str(), path.c_str(),
                        service.signQuery(path).c_str());
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // Drops what the parts received, keeping their digests, until the signal comes.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread trimmer([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping; }))
        {
            service.state().modify([](fake_service::ServiceState::Data& data) {
                for (auto& upload : data.uploads)
                {
                    for (auto& part : upload.second.parts)
                    {
                        if (!part.second.bytes.empty())
                            std::string().swap(part.second.bytes);
                    }
                }
            });
            service.recorder().clear();
        }
    });

    int received = 0;
    sigwait(&signals, &received);
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    trimmer.join();
    service.stop();
    return 0;
}
