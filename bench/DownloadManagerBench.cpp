// One file downloaded through the download manager, as the application would: the service double
// answers the REST calls, and the signed URL it hands out points at the given server (nginx on
// 127.0.0.1 in run-download-bench.sh). The file's multi-part ETag has no manifest, so the file is split
// into as many ranges as channels. Prints the bytes, the milliseconds from queueing to completion and
// the process's peak resident set in KiB.
//   bm-download-bench URL SIZE FOLDER [CHANNELS]

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Startup/CBmTransfersInitializer.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceExchange.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

using namespace bm_transfers;

namespace
{

// Turns the manager's group callbacks into one blocking call for main. m_status doubles as the
// flag: 0 means the group has not ended, so the predicate in wait also catches an end reported
// before main starts waiting.
class Waiter : public CDownloadManager::ICallback
{
public:
    void onGroupStateChanged(CDownloadManager::GroupState& state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only these two states release the waiter; every other state change leaves m_status as it
        // was.
        if (state.status == CTransferManagerBase::GROUP_STATUS_COMPLETED ||
            state.status == CTransferManagerBase::GROUP_STATUS_ERRORED)
        {
            m_status = state.status;
            m_done.notify_all();
        }
    }
    void onFileStateChanged(CTransferManagerBase::FileState&) override {}
    std::uint32_t wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // If ten minutes pass first, m_status is still 0 and is returned as such, which main turns
        // into exit code 1.
        m_done.wait_for(lock, std::chrono::minutes(10), [&] { return m_status != 0; });
        return m_status;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::uint32_t m_status = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: %s URL SIZE FOLDER [CHANNELS]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::uint64_t size = std::strtoull(argv[2], nullptr, 10);
    const std::string folder = argv[3];
    const unsigned channels = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 4;

    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    const std::string app = folder + "/app/";
    // Widens byte by byte, so the folder name must be plain ASCII to come through intact.
    config->setAppFilesPath(std::wstring(app.begin(), app.end()));
    config->setProxyServerCheckEnabled(false);
    CBmTransfersInitializer::initialize();

    fake_service::FakeService service;
    service.start();
    fake_service::Bucket bucket;
    bucket.id = "bench";
    bucket.token = "bench-token";
    service.state().addBucket(bucket);
    // The handler holds url and size by reference. Both are locals of main and outlive
    // service.stop(), so a late request still finds them.
    service.routes().add("GET", "/api/v2/bucket/{bucketId}/file/{fileId}/download",
                         [&](fake_service::ServiceRequest& request, fake_service::ServiceReply& reply) {
                             Json::Value body(Json::objectValue);
                             body["file"]["id"] = request.params.at("fileId");
                             body["file"]["bucketId"] = request.params.at("bucketId");
                             // Same digest and size as the queued file below; keep the two places
                             // in step.
                             body["file"]["md5Digest"] = "0123456789abcdef0123456789abcdef-4";
                             body["file"]["size"] = Json::UInt64(size);
                             body["url"] = url + "?signature=bench";
                             // Milliseconds: 3600000 puts the expiry one hour ahead, well past the
                             // ten-minute wait.
                             body["expires"] = Json::UInt64(fake_service::ServiceState::nowMs() + 3600000);
                             reply.setJson(200, body);
                         });
    config->setRestEndPointUrl(service.baseUrl());

    int result = 0;
    {
        // The inner scope destroys the manager before the service stops and the library is shut
        // down.
        CDownloadManager manager;
        CTransferManagerBase::Configuration configuration;
        configuration.maxConcurrentTransfers = channels;
        // Rounds the division up so that the channels together cover the whole file: 10 bytes over
        // 4 channels give (10 + 3) / 4 = 3, hence pieces of 3, 3, 3 and 1. Rounding down would
        // give 2 and leave a fifth piece.
        configuration.minMultipartSize = (size + channels - 1) / channels;
        configuration.preventSleep = false;
        manager.setConfiguration(configuration);
        Waiter waiter;
        manager.subscribeToEvents(&waiter);
        manager.startup();

        // Taken after startup, so the time covers making the group, queueing and the transfer, but
        // not starting the manager.
        const auto start = std::chrono::steady_clock::now();
        transfer_defs::BucketInfo info;
        // Must match the bucket id and token registered with the service double above.
        info.bucketId = "bench";
        info.token = "bench-token";
        const int id = manager.createGroup(std::move(info), folder + "/out", "bench", nullptr);
        // No url is set here, so the address has to come from the download route above.
        CDownloadManager::FileDownloadDetails file;
        file.id = "file";
        file.path = "file.bin";
        file.size = size;
        file.md5Digest = "0123456789abcdef0123456789abcdef-4";
        std::vector<CDownloadManager::FileDownloadDetails> files{file};
        manager.queueFiles(id, files);
        const std::uint32_t status = waiter.wait();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // waiter is declared after manager and so is destroyed first; unsubscribing keeps the
        // manager from holding a pointer to a dead object.
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
        // The peak is for the whole process, so it includes the service double running in it.
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%llu %lld %ld\n", static_cast<unsigned long long>(size), static_cast<long long>(ms),
                    usage.ru_maxrss);
        result = status == CTransferManagerBase::GROUP_STATUS_COMPLETED ? 0 : 1;
    }
    service.stop();
    CBmTransfersInitializer::unitialize();
    return result;
}
