// Serves the service double for the channel benchmark: one object to download and, for each part
// count asked for, one open multi-part upload whose parts split the same file evenly (the last part
// takes the remainder), so that the channels and curl PUT the same parts to the same handlers.
//   bm-bench-double FILE N[,N...]
// Prints, then serves until SIGINT or SIGTERM:
//   object <url>
//   part <count> <number> <offset> <size> <url>      (one line per part of each upload)
//   ready
// Received part bytes are dropped right after the double stored them (their MD5 stays), so that the
// rounds of a run do not pile up gigabytes in this process.

#include "tools/fake-service/FakeService.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s FILE N[,N...]\n", argv[0]);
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
