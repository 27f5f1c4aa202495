// Start-up restore of many stored download groups: fills a fresh store with GROUPS groups of FILES
// files (one stored part each, half of it done, a valid URL), reopens it, and times the download
// manager's construction (which reads, validates and restores every row) next to a plain SQLite read of
// the same rows. Prints both in milliseconds.
//   bm-restore-bench FOLDER [GROUPS] [FILES]

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Startup/CBmTransfersInitializer.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bm_transfers;

namespace
{

// Times one pass over the three tables through the raw SQLite API and returns microseconds, or -1
// when no cell was read, as with a failed open or empty tables. The clock also covers opening and
// closing the file, so this figure includes more than the stepping alone.
long long plainRead(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    long long cells = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    {
        for (const char* sql : {"SELECT * FROM DownloadGroupsDictionary", "SELECT * FROM DownloadFilesDictionary",
                                "SELECT * FROM DownloadChannelsDictionary"})
        {
            sqlite3_stmt* st = nullptr;
            // A failed prepare leaves st null, so there is nothing to finalize and the next table
            // can go ahead.
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
                continue;
            while (sqlite3_step(st) == SQLITE_ROW)
            {
                // The size of a value is never negative, so the test adds one for each column: 2
                // rows of 3 columns add 6. Asking for the size makes the loop touch every value
                // instead of only stepping over rows.
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    cells += sqlite3_column_bytes(st, c) >= 0 ? 1 : 0;
            }
            sqlite3_finalize(st);
        }
    }
    // SQLite may hand back a handle even when opening fails, and closing null does nothing, so
    // this runs on both paths.
    sqlite3_close(db);
    // The count is in microseconds despite the variable's name; main divides by 1000 when it
    // prints.
    const auto ms =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return cells > 0 ? ms : -1;
}

} // namespace

// Returns 2 for missing arguments, 1 when the store cannot be opened or the number of restored
// groups differs from the number written, and 0 otherwise. Group ids start at 0 in each run and
// the final count is compared exactly, so FOLDER should hold no earlier store.
int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER [GROUPS] [FILES]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int groups = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int files = argc > 3 ? std::atoi(argv[3]) : 10;
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    const std::string app = folder + "/app/";
    config->setAppFilesPath(std::wstring(app.begin(), app.end()));
    config->setProxyServerCheckEnabled(false);
    // No service: the bucket-status requests of the restored groups fail at once.
    config->setRestEndPointUrl("http://127.0.0.1:9");
    CBmTransfersInitializer::initialize();

    CDatabase* database = CDatabase::getInstance();
    if (!database)
        return 1;
    // Current time in milliseconds plus 3,600,000, one hour ahead, so the stored URLs do not
    // expire while the bench runs.
    const std::uint64_t expires = static_cast<std::uint64_t>(Poco::Timestamp().epochMicroseconds() / 1000) + 3600000;
    for (int g = 0; g < groups; ++g)
    {
        CDbDownloadGroupInfoAggregator::GroupInfo group;
        group.bucketInfo.bucketId = "bucket-" + std::to_string(g);
        group.bucketInfo.token = "token";
        group.groupId = g;
        group.downloadPath = folder + "/out/group-" + std::to_string(g);
        database->getDownloadGroupsInfo()->insert(group);
        std::vector<CDownloadFilesDbInfo::FileInfo> rows;
        for (int f = 0; f < files; ++f)
        {
            CDownloadFilesDbInfo::FileInfo row;
            // The id carries both numbers, such as "file-3-0", and stays unique across groups,
            // while the path "file-0.bin" repeats in each group. The parts below refer to their
            // file by this id.
            row.id = "file-" + std::to_string(g) + "-" + std::to_string(f);
            row.path = "file-" + std::to_string(f) + ".bin";
            row.size = 1000;
            row.md5Digest = "0123456789abcdef0123456789abcdef";
            row.url = "http://127.0.0.1:9/object?signature=x";
            row.expires = expires;
            row.parentGroupId = g;
            row.tmpFileName = group.downloadPath + "/" + row.path + ".dl";
            rows.push_back(row);
            CDownloadChannelsDbInfo::ChannelInfo part;
            part.fileUid = row.id;
            part.bytesToTransfer = 500;
            part.state = 3;
            part.md5 = "";
            database->getDownloadChannelsInfo()->insert(part);
            // The same object is inserted a second time with a new offset and state. Its 500 bytes
            // and the first insert's 500 add up to the row's size of 1000.
            part.offset = 500;
            part.state = 1;
            database->getDownloadChannelsInfo()->insert(part);
        }
        database->getDownloadFilesInfo()->insertMultiple(rows);
    }
    std::string path;
    CDatabase::getDbFilePath(path);
    // Closes the filled store, so that the plain read and the restore both start from what is on
    // disk.
    CDatabase::uninitialize();

    const long long plainUs = plainRead(path);
    // Reopened before the clock starts, so that opening the database is not counted as restore
    // time.
    CDatabase::getInstance();
    const auto start = std::chrono::steady_clock::now();
    std::size_t restored = 0;
    long long restoreUs = 0;
    {
        // The block ends the manager's life before the library is shut down below. Its destructor
        // runs after restoreUs is taken and is not part of the figure.
        CDownloadManager manager;
        restoreUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        restored = manager.getGroupsCount();
    }
    std::printf("groups %zu of %d, files each %d: restore %.1f ms, plain SQLite read %.1f ms\n", restored, groups,
                files, restoreUs / 1000.0, plainUs / 1000.0);
    CBmTransfersInitializer::unitialize();
    return restored == static_cast<std::size_t>(groups) ? 0 : 1;
}
