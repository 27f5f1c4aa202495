// Moves one file by N upload or download channels, the way an upload or download file drives them,
// and prints how fast the bytes went and how much memory the process took:
//   bm-channel-bench download URL SIZE OUTPUT N [BUFFER_BYTES]
//   bm-channel-bench upload INPUT N URL_1 ... URL_N [--buffer BUFFER_BYTES]
// A download writes SIZE bytes of URL into OUTPUT (created or truncated to SIZE) in N ranged parts.
// An upload PUTs N equal parts of INPUT (the last one takes the remainder), part i to URL_i, with the
// content type the double signs; every part's ETag is checked against the MD5 the channel computes.
// BUFFER_BYTES 0 (the default) uses the speed-adaptive buffer manager fed with the speed of a progress
// tracker, as the files do; any other value a fixed buffer size. The store and the log go to a
// private folder under $TMPDIR.
// Prints "bytes=<n> seconds=<s> MBps=<MB/s> peakRssKiB=<k>"; exits non-zero when a part failed.

#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Channels/CDownloadChannel.h"
#include "bm-transfers/Channels/CUploadChannel.h"
#include "bm-transfers/Downloads/IDownloadFile.h"
#include "bm-transfers/Engine/CBufferManagerFactory.h"
#include "bm-transfers/Engine/CTransferProgressTracker.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Uploads/IUploadFile.h"
#include "shims/keychain/Keychain.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bm_transfers;

namespace
{

using Headers = std::vector<std::pair<std::string, std::string>>;

// The longest a run may take before its channels are canceled.
constexpr auto kRunLimit = std::chrono::minutes(10);

// What every file object of this driver does: count its channels' bytes into a progress tracker,
// hand the tracker's speed to the buffer manager (the adaptive one sizes its buffers from it), and
// tell the main thread when every channel has ended.
class DriverFile : public virtual ITransferFile
{
public:
    DriverFile(Poco::SharedPtr<ITransferBufferManager> buffers, std::uint64_t total, std::size_t channels)
        : m_buffers(std::move(buffers)), m_open(channels)
    {
        m_tracker.Start(total);
    }

    void getUid(std::string& uid) override { uid = "bench-file"; }
    void getBucketUid(std::string& bucketUid) override { bucketUid = "bench-bucket"; }
    int getGroupId() override { return 1; }
    void getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>&) override {}
    void preCancel() override {}

    void onChannelProgress(const void*, const long long& delta)
    {
        m_tracker.AddData(delta);
        m_buffers->updateTransferSpeed(m_tracker.GetLastTransferSpeed());
    }

    void onChannelState(const void*, const ITransferChannel::StateEventData& data)
    {
        if (data.state != ITransferChannel::STATE_COMPLETED && data.state != ITransferChannel::STATE_ERROR &&
            data.state != ITransferChannel::STATE_CANCELED && data.state != ITransferChannel::STATE_STOPPED)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (data.state != ITransferChannel::STATE_COMPLETED)
            ++m_failed;
        if (m_open != 0)
            --m_open;
        m_changed.notify_all();
    }

    // True when every channel ended within the limit; failed tells how many did not complete.
    bool waitForAll(std::size_t& failed)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool ended = m_changed.wait_for(lock, kRunLimit, [this] { return m_open == 0; });
        failed = m_failed;
        return ended;
    }

private:
    Poco::SharedPtr<ITransferBufferManager> m_buffers;
    CTransferProgressTracker m_tracker;
    // m_mutex guards the counts below; m_changed wakes the main thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_open;
    std::size_t m_failed = 0;
};

class DriverDownloadFile : public DriverFile, public IDownloadFile
{
public:
    DriverDownloadFile(std::string url, Poco::SharedPtr<ITransferBufferManager> buffers, std::uint64_t total,
                       std::size_t channels)
        : DriverFile(std::move(buffers), total, channels), m_url(std::move(url))
    {}

    // The URL never expires here: a forced refresh hands out the same one.
    dt_error refreshDownloadUrl(std::string& url, bool) override
    {
        url = m_url;
        return DT_SUCCESS;
    }

private:
    const std::string m_url;
};

// An upload file of a multi-part upload: the parts' URLs are known from the start, so the channels'
// questions change nothing.
class DriverUploadFile : public DriverFile, public IUploadFile
{
public:
    DriverUploadFile(Poco::SharedPtr<ITransferBufferManager> buffers, std::uint64_t total, std::size_t channels)
        : DriverFile(std::move(buffers), total, channels), m_size(total)
    {}

    void onAfterCreated(bool) override {}
    dt_error initialize(bool) override { return DT_SUCCESS; }
    void uninitialize() override {}
    void initFromDb(std::string&, bool, bool) override {}
    dt_error prepareForUpload() override { return DT_SUCCESS; }
    bool isPrepareForUploadRequired() override { return false; }
    std::uint64_t getFileSize() override { return m_size; }
    void getOriginalFileDesc(CUploadManager::FileDesc&) override {}
    void onProgress(const long long&) override {}
    void getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>&) override {}
    CUploadGroup* getParentGroup() override { return nullptr; }
    dt_error removeFromDb() override { return DT_SUCCESS; }
    void resetErrorState() override {}
    void getFileState(CTransferManagerBase::FileState&) override {}
    dt_error refreshUploadDetails(std::string&, Headers&, std::vector<unsigned char>&) override { return DT_SUCCESS; }

private:
    const std::uint64_t m_size;
};

struct Part
{
    std::uint64_t offset;
    std::uint64_t size;
};

std::vector<Part> splitParts(std::uint64_t size, std::size_t count)
{
    std::vector<Part> parts;
    const std::uint64_t each = size / count;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint64_t offset = each * i;
        parts.push_back({offset, i + 1 == count ? size - offset : each});
    }
    return parts;
}

// The process's peak resident set in KiB, from the kernel's high-water mark.
long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A private application files folder with the store and the log, and the secret store beside it.
std::string prepareLibrary()
{
    char pattern[] = "/tmp/bm-channel-bench-XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? std::string(tmp) + "/bm-channel-bench-XXXXXX" : std::string(pattern);
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return std::string();
    const std::string folder(name.data());
    const std::string app = folder + "/app";
    Poco::File(app).createDirectories();
    keychain_shim::setStoreFolder(folder + "/keychain");
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    config->setAppFilesPath(std::wstring(app.begin(), app.end()));
    config->setProxyServerCheckEnabled(false);
    CLogger::getInstance()->setVerbose(false);
    return folder;
}

Poco::SharedPtr<ITransferBufferManager> makeBuffers(unsigned long long bufferBytes, std::uint64_t fileSize)
{
    Poco::SharedPtr<ITransferBufferManager> buffers(CBufferManagerFactory::createBufferManager(bufferBytes));
    if (buffers)
        buffers->allocateMemoryPool(fileSize);
    return buffers;
}

template <typename Channel>
int runChannels(DriverFile& file, std::vector<Poco::SharedPtr<Channel>>& channels, std::uint64_t bytes)
{
    for (auto& channel : channels)
    {
        channel->progressEvent += Poco::delegate(&file, &DriverFile::onChannelProgress);
        channel->stateEvent += Poco::delegate(&file, &DriverFile::onChannelState);
        channel->setMaxRetries(3);
    }
    const Poco::Timestamp start;
    for (auto& channel : channels)
    {
        if (channel->start() != 0)
        {
            std::fprintf(stderr, "a channel did not start\n");
            for (auto& c : channels)
                c->cancel();
            return 1;
        }
    }
    std::size_t failed = 0;
    const bool ended = file.waitForAll(failed);
    const double seconds = static_cast<double>(start.elapsed()) / 1e6;
    if (!ended)
    {
        std::fprintf(stderr, "the channels did not end in time\n");
        for (auto& channel : channels)
            channel->cancel();
    }
    for (auto& channel : channels)
    {
        // Joins the thread before the file's handlers go.
        channel->cancel();
        channel->progressEvent -= Poco::delegate(&file, &DriverFile::onChannelProgress);
        channel->stateEvent -= Poco::delegate(&file, &DriverFile::onChannelState);
    }
    channels.clear();
    if (!ended || failed != 0)
    {
        std::fprintf(stderr, "%zu of the parts failed\n", failed);
        return 1;
    }
    std::printf("bytes=%llu seconds=%.3f MBps=%.1f peakRssKiB=%ld\n", static_cast<unsigned long long>(bytes), seconds,
                static_cast<double>(bytes) / 1e6 / seconds, peakRssKiB());
    return 0;
}

int download(int argc, char** argv)
{
    if (argc < 6)
        return 2;
    const std::string url = argv[2];
    const std::uint64_t size = std::strtoull(argv[3], nullptr, 10);
    const std::string output = argv[4];
    const std::size_t count = std::strtoul(argv[5], nullptr, 10);
    const unsigned long long bufferBytes = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 0;
    if (count == 0 || size == 0)
        return 2;
    // The channels write into an existing file of the final size, as the download file prepares it.
    {
        std::ofstream create(output, std::ios::binary | std::ios::trunc);
    }
    if (truncate(output.c_str(), static_cast<off_t>(size)) != 0)
    {
        std::fprintf(stderr, "cannot size %s\n", output.c_str());
        return 1;
    }
    Poco::SharedPtr<ITransferBufferManager> buffers = makeBuffers(bufferBytes, size);
    if (!buffers)
        return 1;
    DriverDownloadFile file(url, buffers, size, count);
    std::vector<Poco::SharedPtr<CDownloadChannel>> channels;
    std::uint32_t index = 0;
    for (const Part& part : splitParts(size, count))
    {
        CTransferChannelBase::PartFileSpec spec;
        spec.filePath = output;
        spec.offset = part.offset;
        spec.size = part.size;
        channels.emplace_back(new CDownloadChannel(spec, &file, index++, buffers, true, std::string()));
    }
    return runChannels(file, channels, size);
}

int upload(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string input = argv[2];
    const std::size_t count = std::strtoul(argv[3], nullptr, 10);
    if (count == 0 || argc < 4 + static_cast<int>(count))
        return 2;
    std::vector<std::string> urls(argv + 4, argv + 4 + count);
    unsigned long long bufferBytes = 0;
    for (int i = 4 + static_cast<int>(count); i + 1 < argc; ++i)
    {
        if (std::strcmp(argv[i], "--buffer") == 0)
            bufferBytes = std::strtoull(argv[i + 1], nullptr, 10);
    }
    struct stat info = {};
    if (stat(input.c_str(), &info) != 0 || info.st_size <= 0)
    {
        std::fprintf(stderr, "cannot read %s\n", input.c_str());
        return 1;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    Poco::SharedPtr<ITransferBufferManager> buffers = makeBuffers(bufferBytes, size);
    if (!buffers)
        return 1;
    DriverUploadFile file(buffers, size, count);
    std::vector<Poco::SharedPtr<CUploadChannel>> channels;
    std::uint32_t index = 0;
    for (const Part& part : splitParts(size, count))
    {
        CTransferChannelBase::PartFileSpec spec;
        spec.filePath = input;
        spec.offset = part.offset;
        spec.size = part.size;
        std::string url = urls[index];
        channels.emplace_back(new CUploadChannel(
            std::move(url), spec, Headers{{"Content-Type", "application/octet-stream"}}, &file, index, buffers, true));
        ++index;
    }
    return runChannels(file, channels, size);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "download" && mode != "upload")
    {
        std::fprintf(stderr,
                     "usage: %s download URL SIZE OUTPUT N [BUFFER_BYTES]\n"
                     "       %s upload INPUT N URL_1 ... URL_N [--buffer BUFFER_BYTES]\n",
                     argv[0], argv[0]);
        return 2;
    }
    const std::string folder = prepareLibrary();
    if (folder.empty() || !CSingleton<CCurlInitializer>::getInstance()->initialize())
        return 1;
    int rc = mode == "download" ? download(argc, argv) : upload(argc, argv);
    if (rc == 2)
        std::fprintf(stderr, "bad arguments\n");
    CDatabase::uninitialize();
    CLogger::uninitialize();
    if (!std::getenv("BENCH_KEEP_LOG"))
        Poco::File(folder).remove(true);
    else
        std::fprintf(stderr, "log and store kept in %s\n", folder.c_str());
    return rc;
}
