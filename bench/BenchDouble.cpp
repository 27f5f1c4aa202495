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
    bytes.clear();
    bytes.shrink_to_fit();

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
