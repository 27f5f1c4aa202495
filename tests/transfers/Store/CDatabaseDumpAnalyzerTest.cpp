/*
 * Fills a store with upload and download rows and checks what the analyzer loads from it, hands
 * out and deletes. A load reads groups, files and parts, drops files whose group is missing and
 * parts whose file is missing, and removes the same rows from the tables. Lookups by group or file
 * id then answer from the loaded data until the unload. Validation is skipped when there are no
 * files or when the groups could not be read. Results are compared through the getters, the raw
 * columns and the log.
 */
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "tests/transfers/Store/StoreFixture.h"

using namespace bm_transfers;

namespace
{

class CDatabaseDumpAnalyzerTest : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        CDatabase::initialize();
        m_db = CDatabase::getInstance();
    }

    // Stores one example of each fate: f1 belongs to group 1 and stays, z1 names group 7, which is
    // not stored, and o1 has a part but no file row. Group 2 stays without files.
    void storeUploads()
    {
        for (int id : {1, 2})
        {
            CGroupsDbInfo::GroupInfo g;
            g.groupId = id;
            m_db->getGroupsInfo()->insert(g);
        }
        std::vector<CUploadManager::FileDesc> files(2);
        files[0].uid = "f1";
        files[1].uid = "z1";
        std::vector<CUploadManager::FileDesc> first = {files[0]}, zombie = {files[1]};
        m_db->getFilesInfo()->insertMultiple(first, 1);
        // The group id is an argument for the whole call, so the two files need a call each; 7
        // matches neither stored group.
        m_db->getFilesInfo()->insertMultiple(zombie, 7);
        for (const char* uid : {"f1", "z1", "o1"})
        {
            CChannelsDbInfo::ChannelInfo part;
            part.fileUid = uid;
            // Two headers make a part take two rows in ChannelsDictionary, so the three parts fill
            // six rows.
            part.headers = {{"A", "1"}, {"B", "2"}};
            m_db->getChannelsInfo()->insert(part);
        }
    }

    // Repeats the f1, z1 and o1 pattern for downloads. Here the group id is a field of each file,
    // so one insertMultiple call takes both files, and each part takes a single row.
    void storeDownloads()
    {
        for (int id : {1, 2})
        {
            CDbDownloadGroupInfoAggregator::GroupInfo g;
            g.groupId = id;
            m_db->getDownloadGroupsInfo()->insert(g);
        }
        std::vector<CDownloadFilesDbInfo::FileInfo> files(2);
        files[0].id = "f1";
        files[0].parentGroupId = 1;
        files[1].id = "z1";
        files[1].parentGroupId = 7;
        m_db->getDownloadFilesInfo()->insertMultiple(files);
        for (const char* uid : {"f1", "z1", "o1"})
        {
            CDownloadChannelsDbInfo::ChannelInfo part;
            part.fileUid = uid;
            m_db->getDownloadChannelsInfo()->insert(part);
        }
    }

    // Borrowed from CDatabase and set once in SetUp. Opening the store again deletes the object
    // behind it, so the test that does so goes through getInstance afterwards.
    CDatabase* m_db = nullptr;
};

} // namespace

TEST_F(CDatabaseDumpAnalyzerTest, ZombieUploadFilesAndPartsGoFromMemoryAndStoreGroupsStay)
{
    storeUploads();
    CDatabaseDumpAnalyzer analyzer;
    analyzer.loadUploadData();

    ASSERT_EQ(analyzer.getUploadGroups().size(), 2u);
    // Three blank entries in advance show that the lookup replaces the vector's contents: one
    // entry is left, not four.
    std::vector<CFilesDbInfo::FileInfo> files(3);
    analyzer.getFilesForUploadGroup(1, files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].uid, "f1");
    analyzer.getFilesForUploadGroup(2, files);
    EXPECT_TRUE(files.empty());
    // Group 7 gives nothing even though z1 was stored under it, because the file has left the
    // loaded data too.
    analyzer.getFilesForUploadGroup(7, files);
    EXPECT_TRUE(files.empty());

    std::vector<CChannelsDbInfo::ChannelInfo> parts;
    std::string f1 = "f1", z1 = "z1", o1 = "o1";
    analyzer.getChannelsForUploadFile(f1, parts);
    ASSERT_EQ(parts.size(), 1u);
    // The two header rows are joined back into one part.
    EXPECT_EQ(parts[0].headers.size(), 2u);
    analyzer.getChannelsForUploadFile(z1, parts);
    EXPECT_TRUE(parts.empty());
    analyzer.getChannelsForUploadFile(o1, parts);
    EXPECT_TRUE(parts.empty());

    EXPECT_EQ(rawColumn("SELECT FileUid FROM FilesDictionary"), std::vector<std::string>{"f1"});
    // f1 appears twice, once per header; the rows of z1 and o1 are gone.
    EXPECT_EQ(rawColumn("SELECT FileUid FROM ChannelsDictionary"), (std::vector<std::string>{"f1", "f1"}));
    const std::string log = logText();
    EXPECT_EQ(count(log, "Extracted 2 upload groups from DB"), 1u) << log;
    EXPECT_EQ(count(log, "Extracted 2 upload files from DB"), 1u);
    // Counts parts and not rows, so six rows give 3, and the parts about to be dropped are still
    // included.
    EXPECT_EQ(count(log, "Extracted 3 upload channels from DB"), 1u);
    EXPECT_EQ(count(log, "Starting upload data validation"), 1u);
    EXPECT_EQ(count(log, "Found zombie file in DB. File id: z1. It belong to group 7 which does not exist"), 1u);
    EXPECT_EQ(count(log, "1 upload files should be removed from DB"), 1u);
    EXPECT_EQ(count(log, "Found zombie channel in DB. File id: o1"), 1u);
    EXPECT_EQ(count(log, "1 zombie file ids extracted from upload channels DB table. Removing..."), 1u);
    // The part of z1 goes along with its file and is not reported as a zombie of its own, which is
    // why the number of zombie file ids above is 1, for o1 alone.
    EXPECT_EQ(count(log, "Found zombie channel in DB. File id: z1"), 0u);

    analyzer.unloadUploadData();
    EXPECT_TRUE(analyzer.getUploadGroups().empty());
    analyzer.getFilesForUploadGroup(1, files);
    EXPECT_TRUE(files.empty());
}

TEST_F(CDatabaseDumpAnalyzerTest, ZombieDownloadFilesAndPartsGoFromMemoryAndStoreGroupsStay)
{
    storeDownloads();
    CDatabaseDumpAnalyzer analyzer;
    analyzer.loadDownloadData();

    ASSERT_EQ(analyzer.getDownloadGroups().size(), 2u);
    std::vector<CDownloadFilesDbInfo::FileInfo> files;
    analyzer.getFilesForDownloadGroup(1, files);
    ASSERT_EQ(files.size(), 1u);
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> parts;
    std::string f1 = "f1", o1 = "o1";
    analyzer.getChannelsForDownloadFile(f1, parts);
    EXPECT_EQ(parts.size(), 1u);
    analyzer.getChannelsForDownloadFile(o1, parts);
    EXPECT_TRUE(parts.empty());

    EXPECT_EQ(rawColumn("SELECT FileUid FROM DownloadFilesDictionary"), std::vector<std::string>{"f1"});
    EXPECT_EQ(rawColumn("SELECT FileUid FROM DownloadChannelsDictionary"), std::vector<std::string>{"f1"});
    const std::string log = logText();
    EXPECT_EQ(count(log, "Download Manager: Extracted 2 groups from DB"), 1u) << log;
    EXPECT_EQ(count(log, "Download Manager: Extracted 2 files from DB"), 1u);
    EXPECT_EQ(count(log, "Download Manager: Extracted 3 channels from DB"), 1u);
    EXPECT_EQ(count(log, "Starting download data validation"), 1u);
    EXPECT_EQ(count(log, "1 download files should be removed from DB"), 1u);
    EXPECT_EQ(count(log, "1 zombie file ids extracted from download channels DB table. Removing..."), 1u);
}

TEST_F(CDatabaseDumpAnalyzerTest, GroupsWithoutFilesSkipValidationAndAReopenedStoreIsTheOneRead)
{
    CGroupsDbInfo::GroupInfo g;
    g.groupId = 5;
    m_db->getGroupsInfo()->insert(g);

    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    analyzer->loadUploadData();
    ASSERT_EQ(analyzer->getUploadGroups().size(), 1u);
    // With no files there is nothing to check, so neither the opening line of validation nor its
    // all-valid line is logged.
    EXPECT_EQ(count(logText(), "Starting upload data validation"), 0u);
    EXPECT_EQ(count(logText(), "All upload files in DB are valid"), 0u);
    analyzer->unloadUploadData();

    // The store is opened again (the first object is deleted); the analyzer reads the new one.
    CDatabase::initialize();
    g.groupId = 6;
    CDatabase::getInstance()->getGroupsInfo()->insert(g);
    analyzer->loadUploadData();
    // These are groups 5 and 6: opening again keeps the stored rows, and the result unloaded
    // before is not added to them, or there would be three.
    EXPECT_EQ(analyzer->getUploadGroups().size(), 2u);
    analyzer->unloadUploadData();

    CDatabase::uninitialize();
    EXPECT_NO_THROW(analyzer->loadDownloadData());
    analyzer->unloadDownloadData();
}

TEST_F(CDatabaseDumpAnalyzerTest, AGroupTableThatCannotBeReadRemovesNoStoredFilesOrParts)
{
    // With the owners unreadable every file would look like a zombie; none may be deleted.
    storeUploads();
    storeDownloads();
    // The views take over the table names but select from a table that does not exist. SQLite
    // accepts such a view and fails when it is queried, so reading the groups gives an error
    // instead of an empty result.
    rawExec("ALTER TABLE GroupsDictionary RENAME TO KeptGroups;"
            "ALTER TABLE DownloadGroupsDictionary RENAME TO KeptDownloadGroups;"
            "CREATE VIEW GroupsDictionary AS SELECT * FROM NoSuchTable;"
            "CREATE VIEW DownloadGroupsDictionary AS SELECT * FROM NoSuchTable;");

    CDatabaseDumpAnalyzer analyzer;
    analyzer.loadUploadData();
    analyzer.loadDownloadData();

    EXPECT_EQ(rawColumn("SELECT FileUid FROM FilesDictionary ORDER BY FileUid"),
              (std::vector<std::string>{"f1", "z1"}));
    // All six rows remain, from three parts with two headers each; the downloads below keep three,
    // one per part.
    EXPECT_EQ(rawColumn("SELECT FileUid FROM ChannelsDictionary ORDER BY FileUid").size(), 6u);
    EXPECT_EQ(rawColumn("SELECT FileUid FROM DownloadFilesDictionary ORDER BY FileUid"),
              (std::vector<std::string>{"f1", "z1"}));
    EXPECT_EQ(rawColumn("SELECT FileUid FROM DownloadChannelsDictionary").size(), 3u);
    const std::string log = logText();
    EXPECT_EQ(count(log, "The upload tables could not be read whole, skipping upload data validation"), 1u) << log;
    EXPECT_EQ(count(log, "The download tables could not be read whole, skipping download data validation"), 1u);
}

// Several groups whose files and parts were stored interleaved: each group gets exactly its own files
// and each file exactly its own parts, in the order they were stored, however often it asks.
TEST_F(CDatabaseDumpAnalyzerTest, EachGroupAndFileGetsItsOwnRowsInStoredOrder)
{
    for (int id : {1, 2, 3})
    {
        CGroupsDbInfo::GroupInfo g;
        g.groupId = id;
        m_db->getGroupsInfo()->insert(g);
        CDbDownloadGroupInfoAggregator::GroupInfo d;
        d.groupId = id;
        m_db->getDownloadGroupsInfo()->insert(d);
    }
    // File "aN" belongs to group N % 3 + 1; part "offset" k of file aN is stored in the k-th round.
    std::vector<CDownloadFilesDbInfo::FileInfo> downloads;
    // The groups take turns: a0, a3 and a6 go to group 1, a1, a4 and a7 to group 2, and a2, a5 and
    // a8 to group 3.
    for (int n = 0; n < 9; ++n)
    {
        CUploadManager::FileDesc upload;
        upload.uid = "a" + std::to_string(n);
        m_db->getFilesInfo()->insert(upload, n % 3 + 1);
        CDownloadFilesDbInfo::FileInfo download;
        download.id = "a" + std::to_string(n);
        download.parentGroupId = n % 3 + 1;
        downloads.push_back(download);
    }
    m_db->getDownloadFilesInfo()->insertMultiple(downloads);
    // The round is the outer loop, so the parts of one file lie nine inserts apart: those of a0 go
    // in first, tenth and nineteenth. A lookup that took neighbouring rows as belonging together
    // would mix files.
    for (std::uint64_t k = 0; k < 3; ++k)
    {
        for (int n = 0; n < 9; ++n)
        {
            CChannelsDbInfo::ChannelInfo up;
            up.fileUid = "a" + std::to_string(n);
            up.localOffset = k;
            m_db->getChannelsInfo()->insert(up);
            CDownloadChannelsDbInfo::ChannelInfo down;
            down.fileUid = "a" + std::to_string(n);
            down.offset = k;
            m_db->getDownloadChannelsInfo()->insert(down);
        }
    }

    CDatabaseDumpAnalyzer analyzer;
    analyzer.loadUploadData();
    analyzer.loadDownloadData();
    // The second pass would fail if a lookup moved rows out of the loaded data.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int group : {1, 2, 3})
        {
            // For group 2 this gives a1, a4 and a7, the order in which they were inserted.
            const std::vector<std::string> expected{"a" + std::to_string(group - 1), "a" + std::to_string(group + 2),
                                                    "a" + std::to_string(group + 5)};
            std::vector<CFilesDbInfo::FileInfo> uploads;
            analyzer.getFilesForUploadGroup(group, uploads);
            std::vector<CDownloadFilesDbInfo::FileInfo> files;
            analyzer.getFilesForDownloadGroup(group, files);
            std::vector<std::string> uploadIds, downloadIds;
            for (const auto& f : uploads)
                uploadIds.push_back(f.uid);
            for (const auto& f : files)
                downloadIds.push_back(f.id);
            EXPECT_EQ(uploadIds, expected) << "group " << group;
            EXPECT_EQ(downloadIds, expected) << "group " << group;
        }
        for (int n = 0; n < 9; ++n)
        {
            std::string uid = "a" + std::to_string(n);
            std::vector<CChannelsDbInfo::ChannelInfo> ups;
            analyzer.getChannelsForUploadFile(uid, ups);
            std::vector<CDownloadChannelsDbInfo::ChannelInfo> downs;
            analyzer.getChannelsForDownloadFile(uid, downs);
            ASSERT_EQ(ups.size(), 3u) << uid;
            ASSERT_EQ(downs.size(), 3u) << uid;
            for (std::uint64_t k = 0; k < 3; ++k)
            {
                EXPECT_EQ(ups[k].fileUid, uid);
                // The offset is the round number, so matching it to the index proves the order as
                // well as the owner.
                EXPECT_EQ(ups[k].localOffset, k);
                EXPECT_EQ(downs[k].fileUid, uid);
                EXPECT_EQ(downs[k].offset, k);
            }
        }
    }
    std::vector<CFilesDbInfo::FileInfo> none;
    analyzer.getFilesForUploadGroup(4, none);
    EXPECT_TRUE(none.empty());

    // After an unload nothing is handed out, even for ids that were loaded.
    analyzer.unloadUploadData();
    analyzer.unloadDownloadData();
    std::string a0 = "a0";
    // One blank entry in advance, so an empty result proves that the lookup cleared the vector.
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> parts(1);
    analyzer.getChannelsForDownloadFile(a0, parts);
    EXPECT_TRUE(parts.empty());
    std::vector<CDownloadFilesDbInfo::FileInfo> files(1);
    analyzer.getFilesForDownloadGroup(1, files);
    EXPECT_TRUE(files.empty());
}
