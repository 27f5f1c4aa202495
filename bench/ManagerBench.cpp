// Drives the upload and download managers the way the application does (library start, a manager, a
// group, its files, startup, events until the group ends, shutdown, library stop) and prints how fast
// the bytes went, how long the restore of stored groups took and how much memory the process took:
//   bm-manager-bench download REST_URL BUCKET TOKEN URL SIZE FOLDER N
//   bm-manager-bench upload REST_URL BUCKET TOKEN FILE N [PART_SIZE]
//   bm-manager-bench restore-fill STORE_FOLDER GROUPS FILES
//   bm-manager-bench restore STORE_FOLDER GROUPS
// download: one file of SIZE bytes at the signed URL (valid for a day, no digest: the file splits into
// the manager's default parts) into FOLDER/bench/file.bin, N parts at once.
// upload: FILE into the bucket, in parts of PART_SIZE (default: the manager's), N at once.
// Both take the service at REST_URL with that bucket and token; their store and log go to a private
// folder under $TMPDIR. Prints "bytes=<n> seconds=<s> MBps=<MB/s> peakRssKiB=<k>"; non-zero exit when
// the group did not complete.
// restore-fill: GROUPS download groups and GROUPS upload groups of FILES queued files each, made through
// the managers (never started) into a store under STORE_FOLDER. restore: opens that store as the
// application starts, reads every row of it with plain SQLite, then builds each manager (which
// restores its groups) and checks that GROUPS groups came back; prints the times in milliseconds.

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CUploadManager.h"
#include "bm-transfers/Startup/CBmTransfersInitializer.h"
#include "shims/keychain/Keychain.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace bm_transfers;
using FS = CTransferManagerBase;

namespace
{

// The longest a transfer may take before the run gives up.
constexpr auto kRunLimit = std::chrono::minutes(10);
// Files of the managers' default part size in parts; the same as the managers' own default.
constexpr std::uint64_t kDefaultPartSize = 52428800;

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

std::uint64_t nowMs()
{
    return static_cast<std::uint64_t>(Poco::Timestamp().epochMicroseconds() / 1000);
}

double msSince(const Poco::Timestamp& start)
{
    return static_cast<double>(start.elapsed()) / 1000.0;
}

// Points the library at an application files folder and its secret store beside it, then starts it.
bool startLibrary(const std::string& folder, const std::string& restUrl)
{
    const std::string app = folder + "/app";
    Poco::File(app).createDirectories();
    keychain_shim::setStoreFolder(folder + "/keychain");
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    config->setAppFilesPath(std::wstring(app.begin(), app.end()));
    config->setProxyServerCheckEnabled(false);
    if (!restUrl.empty())
        config->setRestEndPointUrl(restUrl);
    CLogger::getInstance()->setVerbose(false);
    return CBmTransfersInitializer::initialize();
}

// A private folder under $TMPDIR (or /tmp) for a run's store and log; empty on failure.
std::string makePrivateFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bm-manager-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        return std::string();
    return std::string(name.data());
}

// Waits for the first group to end, as the application's subscriber would learn it. Both managers'
// callbacks come here; the record is copied under this object's own lock and nothing else is done.
class GroupEndWaiter : public CUploadManager::ICallback, public CDownloadManager::ICallback
{
public:
    void onGroupStateChanged(CUploadManager::GroupState& state) override { note(state.status, state.paused); }
    void onGroupStateChanged(CDownloadManager::GroupState& state) override { note(state.status, state.paused); }
    void onFileStateChanged(CTransferManagerBase::FileState& state) override
    {
        if (state.status != FS::FILE_STATUS_ERRORED)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_fileErrors;
    }

    // The group's last status: COMPLETED, ERRORED or PAUSED; UNKNOWN when the limit passed first.
    std::uint32_t wait(std::uint32_t& fileErrors)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kRunLimit, [this] { return m_ended != FS::GROUP_STATUS_UNKNOWN; });
        fileErrors = m_fileErrors;
        return m_ended;
    }

private:
    void note(std::uint32_t status, bool paused)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended != FS::GROUP_STATUS_UNKNOWN)
            return;
        if (status == FS::GROUP_STATUS_COMPLETED || status == FS::GROUP_STATUS_ERRORED ||
            status == FS::GROUP_STATUS_PAUSED || paused)
        {
            m_ended = paused ? static_cast<std::uint32_t>(FS::GROUP_STATUS_PAUSED) : status;
            m_changed.notify_all();
        }
    }

    // m_mutex guards the two counts; m_changed wakes the main thread.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint32_t m_ended = FS::GROUP_STATUS_UNKNOWN;
    std::uint32_t m_fileErrors = 0;
};

transfer_defs::BucketInfo bucketInfo(const std::string& bucketId, const std::string& token)
{
    transfer_defs::BucketInfo bucket;
    bucket.bucketId = bucketId;
    bucket.token = token;
    return bucket;
}

int report(std::uint32_t ended, std::uint32_t fileErrors, std::uint64_t bytes, const Poco::Timestamp& start)
{
    const double seconds = static_cast<double>(start.elapsed()) / 1e6;
    if (ended != FS::GROUP_STATUS_COMPLETED)
    {
        std::fprintf(stderr, "the group ended %s (%u file errors)\n", FS::groupStatusText(ended), fileErrors);
        return 1;
    }
    std::printf("bytes=%llu seconds=%.3f MBps=%.1f peakRssKiB=%ld\n", static_cast<unsigned long long>(bytes), seconds,
                static_cast<double>(bytes) / 1e6 / seconds, peakRssKiB());
    return 0;
}

int download(char** argv)
{
    const std::string url = argv[5];
    const std::uint64_t size = std::strtoull(argv[6], nullptr, 10);
    const std::string folder = argv[7];
    const unsigned long channels = std::strtoul(argv[8], nullptr, 10);
    if (size == 0 || channels == 0)
        return 2;
    GroupEndWaiter waiter;
    std::uint32_t ended = FS::GROUP_STATUS_UNKNOWN;
    std::uint32_t fileErrors = 0;
    Poco::Timestamp start;
    {
        CDownloadManager manager;
        CTransferManagerBase::Configuration configuration = manager.getConfiguration();
        configuration.maxConcurrentTransfers = static_cast<std::uint32_t>(channels);
        if (manager.setConfiguration(configuration) != 0)
            return 1;
        manager.subscribeToEvents(&waiter);
        manager.startup();
        start.update();
        const int id = manager.createGroup(bucketInfo(argv[3], argv[4]), std::string(folder), "bench", nullptr);
        if (id < 0)
        {
            std::fprintf(stderr, "no group was made\n");
            manager.subscribeToEvents(nullptr);
            manager.shutdown();
            return 1;
        }
        CDownloadManager::FileDownloadDetails file;
        file.id = "bench-download-" + std::to_string(getpid());
        file.path = "file.bin";
        file.size = size;
        file.modified = nowMs();
        file.url = url;
        file.expires = nowMs() + 24ULL * 3600 * 1000;
        std::vector<CDownloadManager::FileDownloadDetails> files;
        files.push_back(std::move(file));
        manager.queueFiles(id, files);
        ended = waiter.wait(fileErrors);
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
    }
    return report(ended, fileErrors, size, start);
}

int upload(int argc, char** argv)
{
    const std::string input = argv[5];
    const unsigned long channels = std::strtoul(argv[6], nullptr, 10);
    const std::uint64_t partSize = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : kDefaultPartSize;
    struct stat info = {};
    if (channels == 0 || partSize == 0 || stat(input.c_str(), &info) != 0 || info.st_size <= 0)
        return 2;
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    GroupEndWaiter waiter;
    std::uint32_t ended = FS::GROUP_STATUS_UNKNOWN;
    std::uint32_t fileErrors = 0;
    Poco::Timestamp start;
    {
        CUploadManager manager;
        CUploadManager::Configuration configuration = manager.getConfiguration();
        configuration.maxConcurrentTransfers = static_cast<std::uint32_t>(channels);
        configuration.minMultipartSize = partSize;
        if (manager.setConfiguration(configuration) != 0)
            return 1;
        manager.subscribeToEvents(&waiter);
        manager.startup();
        start.update();
        const int id = manager.createGroup(bucketInfo(argv[3], argv[4]));
        if (id < 0)
        {
            std::fprintf(stderr, "no group was made\n");
            manager.subscribeToEvents(nullptr);
            manager.shutdown();
            return 1;
        }
        CUploadManager::FileDesc file;
        file.uid = "bench-upload-" + std::to_string(getpid()) + "-" + std::to_string(nowMs());
        file.fileURL = "file://" + input;
        file.fileSize = size;
        // As the file system reports it to the library (whose check compares the two exactly).
        file.lastModified = static_cast<std::uint64_t>(Poco::File(input).getLastModified().epochMicroseconds());
        std::vector<CUploadManager::FileDesc> files{file};
        manager.queueFiles(id, files);
        manager.markQueue(id);
        ended = waiter.wait(fileErrors);
        manager.subscribeToEvents(nullptr);
        manager.shutdown();
    }
    return report(ended, fileErrors, size, start);
}

// Every row of every table of the store, read column by column as the library's statements would.
bool readEveryRow(const std::string& dbPath, std::map<std::string, long>& rows)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    {
        sqlite3_close(db);
        return false;
    }
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &list, nullptr) == SQLITE_OK)
    {
        while (sqlite3_step(list) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    }
    sqlite3_finalize(list);
    std::size_t bytes = 0;
    for (const std::string& table : tables)
    {
        sqlite3_stmt* select = nullptr;
        // The names come from the store's own catalogue; quoted as identifiers all the same.
        const std::string sql = "SELECT * FROM \"" + table + "\"";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK)
            continue;
        long count = 0;
        const int columns = sqlite3_column_count(select);
        while (sqlite3_step(select) == SQLITE_ROW)
        {
            ++count;
            for (int c = 0; c < columns; ++c)
            {
                if (sqlite3_column_text(select, c))
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, c));
            }
        }
        sqlite3_finalize(select);
        rows[table] = count;
    }
    sqlite3_close(db);
    return bytes > 0 || !tables.empty();
}

int restoreFill(char** argv)
{
    const std::string folder = argv[2];
    const int groups = std::atoi(argv[3]);
    const int filesPerGroup = std::atoi(argv[4]);
    if (groups <= 0 || filesPerGroup <= 0)
        return 2;
    // The upload files point at real local files, as queued files do.
    const std::string sources = folder + "/sources";
    Poco::File(sources).createDirectories();
    std::vector<CUploadManager::FileDesc> uploads;
    for (int f = 0; f < filesPerGroup; ++f)
    {
        const std::string path = sources + "/file-" + std::to_string(f) + ".bin";
        std::ofstream(path, std::ios::binary) << std::string(1000 + static_cast<std::size_t>(f), 'x');
        CUploadManager::FileDesc desc;
        desc.fileURL = "file://" + path;
        desc.fileSize = 1000 + static_cast<std::uint64_t>(f);
        desc.lastModified = static_cast<std::uint64_t>(Poco::File(path).getLastModified().epochMicroseconds());
        uploads.push_back(desc);
    }
    const std::string downloads = folder + "/downloads";
    Poco::File(downloads).createDirectories();
    {
        CDownloadManager manager;
        for (int g = 0; g < groups; ++g)
        {
            const std::string bucket = "restore-down-" + std::to_string(g);
            const int id = manager.createGroup(bucketInfo(bucket, "token-" + std::to_string(g)), std::string(downloads),
                                               "group " + std::to_string(g), nullptr);
            if (id < 0)
                return 1;
            std::vector<CDownloadManager::FileDownloadDetails> files;
            for (int f = 0; f < filesPerGroup; ++f)
            {
                CDownloadManager::FileDownloadDetails file;
                file.id = bucket + "-file-" + std::to_string(f);
                file.path = "folder/file-" + std::to_string(f) + ".bin";
                file.size = 1000000 + static_cast<std::uint64_t>(f);
                file.modified = nowMs();
                file.url = "http://127.0.0.1:1/objects/" + file.id + "?signature=bench";
                file.expires = nowMs() + 3600 * 1000;
                files.push_back(std::move(file));
            }
            manager.queueFiles(id, files);
        }
        if (manager.getGroupsCount() != static_cast<std::size_t>(groups))
            return 1;
    }
    {
        CUploadManager manager;
        for (int g = 0; g < groups; ++g)
        {
            const std::string bucket = "restore-up-" + std::to_string(g);
            const int id = manager.createGroup(bucketInfo(bucket, "token-" + std::to_string(g)));
            if (id < 0)
                return 1;
            std::vector<CUploadManager::FileDesc> files = uploads;
            for (int f = 0; f < filesPerGroup; ++f)
                files[static_cast<std::size_t>(f)].uid = bucket + "-file-" + std::to_string(f);
            manager.queueFiles(id, files);
        }
        if (manager.getGroupsCount() != static_cast<std::size_t>(groups))
            return 1;
    }
    std::printf("filled groups=%d filesPerGroup=%d\n", groups, filesPerGroup);
    return 0;
}

int restore(const std::string& dbPath, std::size_t groups, const Poco::Timestamp& libraryStart)
{
    const double startMs = msSince(libraryStart);
    std::map<std::string, long> rows;
    Poco::Timestamp plain;
    if (!readEveryRow(dbPath, rows))
    {
        std::fprintf(stderr, "cannot read the store\n");
        return 1;
    }
    const double plainMs = msSince(plain);
    long total = 0;
    for (const auto& table : rows)
        total += table.second;

    // Each manager restores its groups in its constructor; its destructor (timed apart) stops what the
    // restore queued.
    Poco::Timestamp downloadStart;
    std::unique_ptr<CDownloadManager> downloads(new CDownloadManager());
    const double downloadMs = msSince(downloadStart);
    const std::size_t downloadGroups = downloads->getGroupsCount();
    std::vector<CDownloadManager::GroupState> downloadStates;
    downloads->fetchGroupsStates(downloadStates);
    Poco::Timestamp downloadStop;
    downloads.reset();
    const double downloadStopMs = msSince(downloadStop);

    Poco::Timestamp uploadStart;
    std::unique_ptr<CUploadManager> uploads(new CUploadManager());
    const double uploadMs = msSince(uploadStart);
    const std::size_t uploadGroups = uploads->getGroupsCount();
    Poco::Timestamp uploadStop;
    uploads.reset();
    const double uploadStopMs = msSince(uploadStop);

    if (downloadGroups != groups || uploadGroups != groups)
    {
        std::fprintf(stderr, "restored %zu download and %zu upload groups of %zu\n", downloadGroups, uploadGroups,
                     groups);
        return 1;
    }
    std::uint64_t downloadBytes = 0;
    for (const auto& state : downloadStates)
        downloadBytes += state.bytesTotal;
    std::printf("libraryStartMs=%.1f plainSqliteMs=%.1f rows=%ld downloadRestoreMs=%.1f downloadStopMs=%.1f "
                "uploadRestoreMs=%.1f uploadStopMs=%.1f downloadGroups=%zu uploadGroups=%zu downloadBytesTotal=%llu "
                "peakRssKiB=%ld\n",
                startMs, plainMs, total, downloadMs, downloadStopMs, uploadMs, uploadStopMs, downloadGroups,
                uploadGroups, static_cast<unsigned long long>(downloadBytes), peakRssKiB());
    for (const auto& table : rows)
        std::printf("table %s rows=%ld\n", table.first.c_str(), table.second);
    return 0;
}

void usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s download REST_URL BUCKET TOKEN URL SIZE FOLDER N\n"
                 "       %s upload REST_URL BUCKET TOKEN FILE N [PART_SIZE]\n"
                 "       %s restore-fill STORE_FOLDER GROUPS FILES\n"
                 "       %s restore STORE_FOLDER GROUPS\n",
                 self, self, self, self);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool transfer = (mode == "download" && argc == 9) || (mode == "upload" && (argc == 7 || argc == 8));
    const bool store = (mode == "restore-fill" && argc == 5) || (mode == "restore" && argc == 4);
    if (!transfer && !store)
    {
        usage(argv[0]);
        return 2;
    }
    const std::string folder = transfer ? makePrivateFolder() : std::string(argv[2]);
    if (folder.empty())
        return 1;
    const Poco::Timestamp libraryStart;
    // Store runs never reach a service: their REST URL is a closed port of this machine.
    if (!startLibrary(folder, transfer ? argv[2] : "http://127.0.0.1:1"))
    {
        std::fprintf(stderr, "the library did not start\n");
        return 1;
    }
    int rc = 2;
    if (mode == "download")
        rc = download(argv);
    else if (mode == "upload")
        rc = upload(argc, argv);
    else if (mode == "restore-fill")
        rc = restoreFill(argv);
    else
        rc = restore(folder + "/app/bm_transfers_v9.db", static_cast<std::size_t>(std::strtoul(argv[3], nullptr, 10)),
                     libraryStart);
    if (rc == 2)
        usage(argv[0]);
    CBmTransfersInitializer::unitialize();
    if (transfer)
    {
        if (!std::getenv("BENCH_KEEP_LOG"))
            Poco::File(folder).remove(true);
        else
            std::fprintf(stderr, "log and store kept in %s\n", folder.c_str());
    }
    return rc;
}
