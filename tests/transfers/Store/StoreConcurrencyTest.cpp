/*
 * Lets several threads write, read and remove groups through one shared CDatabase, then checks
 * that exactly the expected rows are left. Each thread works on ids built from its own number, so
 * no two threads touch the same row, though they share the tables. After the join the main thread
 * reads the tables back and works out each expected value from the ids in the rows. Errors inside
 * the threads are not checked there; they show up as wrong rows or as exceptions in the log.
 */
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <algorithm>
#include <thread>

using namespace bm_transfers;

namespace
{

// Six threads of six rounds write 36 groups with 108 upload files; the even rounds stay, which
// leaves 18 groups and 54 files.
const int THREADS = 6;
const int ROUNDS = 6;
const int FILES_PER_ROUND = 3;

class StoreConcurrencyTest : public bremmel_store_test::StoreFixture
{
};

// The letters and dashes keep the numbers apart, so thread 1 in round 11 and thread 11 in round 1
// get different uids. Thread 2, round 4, file 0 gives "t2-r4-f0".
std::string uidOf(int thread, int round, int file)
{
    return "t" + std::to_string(thread) + "-r" + std::to_string(round) + "-f" + std::to_string(file);
}

// One group's life, as an upload and a download group with their files and parts would write it.
void writeGroups(CDatabase* db, int thread)
{
    for (int round = 0; round < ROUNDS; ++round)
    {
        // Thread 2 in round 4 gets 2004, and 2004 % 1000 gives the round back for the final check.
        // Ids stay unique only while ROUNDS is at most 1000. Thread 0 starts with group id 0, so
        // zero has to work as an id.
        const int groupId = thread * 1000 + round;
        CGroupsDbInfo::GroupInfo group;
        group.groupId = groupId;
        group.bucketInfo.token = "token-" + std::to_string(groupId);
        db->getGroupsInfo()->insert(group);

        std::vector<CUploadManager::FileDesc> files(FILES_PER_ROUND);
        for (int f = 0; f < FILES_PER_ROUND; ++f)
        {
            files[f].uid = uidOf(thread, round, f);
            // The largest unsigned value shows whether the size keeps all its 64 bits in the
            // store.
            files[f].fileSize = ~std::uint64_t(0);
        }
        db->getFilesInfo()->insertMultiple(files, groupId);
        for (int f = 0; f < FILES_PER_ROUND; ++f)
        {
            CChannelsDbInfo::ChannelInfo part;
            part.fileUid = files[f].uid;
            part.url = "https://host/" + files[f].uid + "?sig=1";
            // The uid goes into the second header because the final check reads headers[1]; the
            // order of the headers must survive as well.
            part.headers = {{"Content-MD5", "md5"}, {"x-token", files[f].uid}};
            db->getChannelsInfo()->insert(part);
            // The state is changed after the insert, so the final value 3 proves that the update
            // found its row.
            db->getChannelsInfo()->modifyState(part.fileUid, 0, 3);
            std::string uploadId = "upload-" + files[f].uid;
            db->getFilesInfo()->setUploadId(files[f].uid, uploadId);
        }
        db->getGroupsInfo()->setRetryCount(groupId, static_cast<unsigned int>(round));

        CDbDownloadGroupInfoAggregator::GroupInfo download;
        download.groupId = groupId;
        download.bucketInfo.token = group.bucketInfo.token;
        download.params = std::make_shared<CDbGroupInfoParams::ParamsMap>(
            CDbGroupInfoParams::ParamsMap{{"k", std::to_string(groupId)}});
        db->getDownloadGroupsInfo()->insert(download);
        std::vector<CDownloadFilesDbInfo::FileInfo> downloads(FILES_PER_ROUND);
        for (int f = 0; f < FILES_PER_ROUND; ++f)
        {
            downloads[f].id = uidOf(thread, round, f);
            downloads[f].parentGroupId = groupId;
            downloads[f].url = "https://cdn/" + downloads[f].id;
            CDownloadChannelsDbInfo::ChannelInfo part{downloads[f].id, 0, 1, 1, "m"};
            db->getDownloadChannelsInfo()->insert(part);
        }
        db->getDownloadFilesInfo()->insertMultiple(downloads);
        // Just one of the round's three files gets the new URL, so the final count of renewed URLs
        // equals the number of kept rounds.
        db->getDownloadFilesInfo()->setFileUrl(downloads[0].id, "https://cdn/renewed", 9);

        // Readers run beside the writers of the other threads.
        std::vector<CChannelsDbInfo::ChannelInfo> parts;
        // What is read here is not checked, since other threads change the tables meanwhile; a
        // failed read can only show in the log.
        db->getChannelsInfo()->extractAll(parts);
        std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> groups;
        db->getDownloadGroupsInfo()->extractAll(groups);

        // Every other round the group is removed again, rows and all.
        if (round % 2)
        {
            db->getGroupsInfo()->remove(groupId);
            db->getDownloadGroupsInfo()->remove(groupId);
            // Uploads and downloads use the same uids, so one set serves all four tables of files
            // and parts.
            std::set<std::string> uids;
            for (int f = 0; f < FILES_PER_ROUND; ++f)
                uids.insert(uidOf(thread, round, f));
            db->getFilesInfo()->remove(uids);
            db->getChannelsInfo()->remove(uids);
            db->getDownloadFilesInfo()->remove(uids);
            db->getDownloadChannelsInfo()->remove(uids);
        }
    }
}

} // namespace

TEST_F(StoreConcurrencyTest, ThreadsWritingAndReadingTheirOwnGroupsAtOnceKeepEveryRow)
{
    // The instance is set up before any thread starts, and all threads get the same pointer.
    CDatabase::initialize();
    CDatabase* db = CDatabase::getInstance();
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(writeGroups, db, t);
    for (std::thread& thread : threads)
        thread.join();

    // Rounds 0, 2 and 4 are kept: (6 + 1) / 2 = 3 per thread, 18 in all. Adding one rounds up, as
    // an odd number of rounds ends on a kept one.
    const std::size_t keptRounds = THREADS * ((ROUNDS + 1) / 2);
    std::vector<CGroupsDbInfo::GroupInfo> groups;
    db->getGroupsInfo()->extractAll(groups);
    ASSERT_EQ(groups.size(), keptRounds);
    for (const CGroupsDbInfo::GroupInfo& g : groups)
    {
        EXPECT_EQ(g.bucketInfo.token, "token-" + std::to_string(g.groupId));
        EXPECT_EQ(g.retryCount, static_cast<unsigned int>(g.groupId % 1000));
    }

    std::vector<CFilesDbInfo::FileInfo> files;
    db->getFilesInfo()->extractAll(files);
    ASSERT_EQ(files.size(), keptRounds * FILES_PER_ROUND);
    for (const CFilesDbInfo::FileInfo& f : files)
    {
        // The expected id is built from the row's own uid, so an update that landed on another
        // file's row would be noticed.
        EXPECT_EQ(f.uploadId, "upload-" + f.uid);
        EXPECT_EQ(f.fileSize, ~std::uint64_t(0));
    }

    std::vector<CChannelsDbInfo::ChannelInfo> parts;
    db->getChannelsInfo()->extractAll(parts);
    ASSERT_EQ(parts.size(), keptRounds * FILES_PER_ROUND);
    for (const CChannelsDbInfo::ChannelInfo& p : parts)
    {
        EXPECT_EQ(p.state, 3u);
        ASSERT_EQ(p.headers.size(), 2u);
        EXPECT_EQ(p.headers[1].second, p.fileUid);
        EXPECT_EQ(p.url, "https://host/" + p.fileUid + "?sig=1");
    }

    std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> downloads;
    db->getDownloadGroupsInfo()->extractAll(downloads);
    ASSERT_EQ(downloads.size(), keptRounds);
    for (const auto& g : downloads)
    {
        // Stops the test before a null map is dereferenced on the next line.
        ASSERT_NE(g.params, nullptr);
        EXPECT_EQ(g.params->at("k"), std::to_string(g.groupId));
    }
    std::vector<CDownloadFilesDbInfo::FileInfo> downloadFiles;
    db->getDownloadFilesInfo()->extractAll(downloadFiles);
    EXPECT_EQ(downloadFiles.size(), keptRounds * FILES_PER_ROUND);
    // The result of count_if is signed, hence the cast of the expected 18.
    EXPECT_EQ(std::count_if(downloadFiles.begin(), downloadFiles.end(),
                            [](const CDownloadFilesDbInfo::FileInfo& f) { return f.url == "https://cdn/renewed"; }),
              static_cast<long>(keptRounds));
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> downloadParts;
    db->getDownloadChannelsInfo()->extractAll(downloadParts);
    EXPECT_EQ(downloadParts.size(), keptRounds * FILES_PER_ROUND);
    EXPECT_EQ(count(logText(), "Exception"), 0u) << logText();
}
