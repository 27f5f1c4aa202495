/*
 * Exercises the store from opening to closing: which old files are cleared away, what a failed
 * opening leaves behind, and how credentials are kept on disk. The tests write through the table
 * objects that CDatabase hands out, then look at the file, the key folder and the log, and open
 * the store again to compare values. Tokens, signed addresses and header values go into the file
 * sealed with a key kept elsewhere, and come back plain when that key can be used. CDatabase is
 * shared by the process, so a test closes it before it changes the key or replaces the database
 * file.
 */
#include "bm-transfers/Store/CActiveChannelsDbInfo.h"
#include "bm-transfers/Store/CActiveFilesDbInfo.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <Poco/File.h>

#include <chrono>
#include <future>

#include <sys/stat.h>

using namespace bm_transfers;

namespace
{

class CDatabaseTest : public bremmel_store_test::StoreFixture
{
protected:
    // Fetches the store on each call, so it keeps working after a test has closed and reopened it.
    static void storeGroup(int id, const std::string& token)
    {
        CGroupsDbInfo::GroupInfo g;
        g.bucketInfo.bucketId = "bucket";
        g.bucketInfo.token = token;
        g.groupId = id;
        CDatabase::getInstance()->getGroupsInfo()->insert(g);
    }
    static std::vector<CGroupsDbInfo::GroupInfo> storedGroups()
    {
        std::vector<CGroupsDbInfo::GroupInfo> groups;
        CDatabase::getInstance()->getGroupsInfo()->extractAll(groups);
        return groups;
    }
};

} // namespace

TEST_F(CDatabaseTest, OlderStoresAreRemovedAndTheCurrentOneIsKept)
{
    CDatabase::initialize();
    storeGroup(3, "t");
    CDatabase::uninitialize();
    // These files appear while the store is closed, so the clean-up in the next initialize is what
    // meets them. The current name carries v9: v8 and the unnumbered file go, while v10 stays.
    bremmel_test::writeFile(appDir() + "/bm_transfers_v8.db", "old");
    bremmel_test::writeFile(appDir() + "/bm_transfers.db", "older");
    bremmel_test::writeFile(appDir() + "/bm_transfers_v10.db", "not ours");

    CDatabase::initialize();
    EXPECT_FALSE(Poco::File(appDir() + "/bm_transfers_v8.db").exists());
    EXPECT_FALSE(Poco::File(appDir() + "/bm_transfers.db").exists());
    EXPECT_TRUE(Poco::File(appDir() + "/bm_transfers_v10.db").exists());
    const auto groups = storedGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].groupId, 3);
    EXPECT_EQ(logText().find("Exception when removing old DB"), std::string::npos);
}

TEST_F(CDatabaseTest, FileNamesAndTheStoreOpenedOnFirstUse)
{
    EXPECT_EQ(CDatabase::getDbFileName(), "bm_transfers_v9.db");
    std::string path;
    CDatabase::getDbFilePath(path);
    EXPECT_EQ(path, dbPath());
    // With no application folder the path is the bare file name; the second argument takes the
    // place of the standard name.
    CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    CDatabase::getDbFilePath(path, "other.db");
    EXPECT_EQ(path, "other.db");
    const std::string app = appDir();
    // The folder is put back before the first getInstance, which opens the store there without a
    // call to initialize.
    CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(std::wstring(app.begin(), app.end()));

    ASSERT_NE(CDatabase::getInstance(), nullptr);
    EXPECT_TRUE(CDatabase::getInstance()->getGroupsInfo());
    EXPECT_TRUE(CDatabase::getInstance()->getActiveFilesInfo());
    EXPECT_TRUE(CDatabase::getInstance()->getActiveChannelsInfo());
    EXPECT_TRUE(Poco::File(dbPath()).exists());
}

TEST_F(CDatabaseTest, AnUnopenableStoreLogsOneLineAndYieldsNoRows)
{
    // Opening retries for the login time-out; one second is enough to see it give up.
    Poco::File(dbPath()).createDirectories();
    CDatabase::setLoginTimeout(1);
    CDatabase::initialize();
    // The time-out is static and would outlast this test, so it is set back to 60 for the ones
    // that follow.
    CDatabase::setLoginTimeout(60);
    CDatabase* database = CDatabase::getInstance();
    // The object exists even though the opening failed, but its table getters all test as false,
    // so callers have to check them before use.
    ASSERT_NE(database, nullptr);
    EXPECT_FALSE(database->getGroupsInfo());
    EXPECT_FALSE(database->getFilesInfo());
    EXPECT_FALSE(database->getChannelsInfo());
    EXPECT_FALSE(database->getDownloadGroupsInfo());
    EXPECT_FALSE(database->getDownloadFilesInfo());
    EXPECT_FALSE(database->getDownloadChannelsInfo());
    EXPECT_FALSE(database->getActiveFilesInfo());
    EXPECT_FALSE(database->getActiveChannelsInfo());

    CDatabaseDumpAnalyzer analyzer;
    EXPECT_NO_THROW(analyzer.loadUploadData());
    EXPECT_NO_THROW(analyzer.loadDownloadData());
    EXPECT_TRUE(analyzer.getUploadGroups().empty());
    EXPECT_TRUE(analyzer.getDownloadGroups().empty());
    EXPECT_EQ(count(logText(), "[Error]"), 1u) << logText();
    EXPECT_EQ(count(logText(), "Unable to connect to database. Exception is: "), 1u) << logText();
}

TEST_F(CDatabaseTest, AFileThatIsNoStoreFailsAtOnceAndIsLeftAsItWas)
{
    // Long enough to hold an SQLite header but without its signature, so SQLite refuses the file
    // by its content; the folder case is refused already when it is opened.
    const std::string garbage(4096, 'x');
    const struct
    {
        bool folder;
        const char* error;
    } cases[] = {{false, "file is not a database"}, {true, "unable to open database file"}};
    for (const auto& c : cases)
    {
        // The store and the logger are closed before the folder is deleted, since both keep their
        // files in it. The log then begins anew, which lets each case expect exactly one error
        // line.
        CDatabase::uninitialize();
        CLogger::uninitialize();
        if (Poco::File(appDir()).exists())
            Poco::File(appDir()).remove(true);
        Poco::File(appDir()).createDirectories();
        if (c.folder)
            Poco::File(dbPath()).createDirectory();
        else
            bremmel_test::writeFile(dbPath(), garbage);

        // With the default login time-out: a refusal must not hold up start-up until it runs out.
        std::future<void> opened = std::async(std::launch::async, [] { CDatabase::initialize(); });
        EXPECT_EQ(opened.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.error;
        opened.get();

        CDatabase* database = CDatabase::getInstance();
        ASSERT_NE(database, nullptr);
        EXPECT_FALSE(database->getGroupsInfo()) << c.error;
        EXPECT_FALSE(database->getDownloadFilesInfo()) << c.error;
        EXPECT_FALSE(database->getActiveFilesInfo()) << c.error;
        EXPECT_FALSE(database->getActiveChannelsInfo()) << c.error;
        const std::string log = logText();
        EXPECT_EQ(count(log, "[Error]"), 1u) << log;
        EXPECT_EQ(count(log, std::string("Unable to connect to database. Exception is: ") + c.error), 1u) << log;
        if (!c.folder)
        {
            EXPECT_EQ(bremmel_test::readFile(dbPath()), garbage);
        }
    }
}

TEST_F(CDatabaseTest, CredentialsAreSealedInTheFileAndReadBackPlain)
{
    // Each value carries a marker, such as 5ecret or PARTSIG, and the raw file is searched for the
    // marker alone, so a value left partly readable is caught as well.
    const std::string token = "TOKEN-5ecret-0001";
    const std::string partUrl = "https://bucket.example/part?X-Amz-Signature=PARTSIG0001";
    const std::string header = "HEADERVALUE-0001";
    const std::string directUrl = "https://cdn.example/file?Signature=DIRECTSIG0001";
    const std::string newUrl = "https://cdn.example/file?Signature=DIRECTSIG0002";
    const std::string fileUrl = "https://cdn.example/file?Signature=SINGLESIG0003";

    CDatabase::initialize();
    CDatabase* database = CDatabase::getInstance();
    storeGroup(1, token);
    CDbDownloadGroupInfoAggregator::GroupInfo dg;
    dg.bucketInfo.token = token + "-download";
    dg.groupId = 2;
    database->getDownloadGroupsInfo()->insert(dg);
    CChannelsDbInfo::ChannelInfo part;
    part.fileUid = "f";
    part.url = partUrl;
    part.headers = {{"x-amz-security-token", header}};
    database->getChannelsInfo()->insert(part);
    std::vector<CDownloadFilesDbInfo::FileInfo> files(2);
    files[0].id = "a";
    files[0].url = directUrl;
    files[1].id = "b";
    files[1].url = directUrl;
    database->getDownloadFilesInfo()->insertMultiple(files);
    // Download addresses reach the table in three ways, insertMultiple, setFileUrl and the single
    // insert, and each has to seal. Here the address of b changes from DIRECTSIG0001 to
    // DIRECTSIG0002.
    database->getDownloadFilesInfo()->setFileUrl("b", newUrl, 1);
    CDownloadManager::FileDownloadDetails single;
    single.id = "c";
    single.url = fileUrl;
    std::string tmp = "/tmp/c";
    database->getDownloadFilesInfo()->insert(single, 2, tmp);
    // Closed first, so that the file read below holds what was written.
    CDatabase::uninitialize();

    const std::string raw = bremmel_test::readFile(dbPath());
    ASSERT_FALSE(raw.empty());
    for (const std::string& secret : {std::string("5ecret"), std::string("PARTSIG"), std::string("HEADERVALUE"),
                                      std::string("DIRECTSIG"), std::string("SINGLESIG")})
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
    // A match at position 0 means that the stored text begins with the seal's prefix. UNION ALL
    // puts the four columns into one list without merging equal values.
    for (const std::string& stored : rawColumn("SELECT BucketToken FROM GroupsDictionary UNION ALL "
                                               "SELECT Url FROM ChannelsDictionary UNION ALL "
                                               "SELECT HttpHeaderValue FROM ChannelsDictionary UNION ALL "
                                               "SELECT DirectUrl FROM DownloadFilesDictionary"))
        EXPECT_EQ(stored.rfind("bmseal1:", 0), 0u) << stored;

    // The key lives in the secret store, outside the application files, readable by its owner only.
    struct stat st;
    std::vector<std::string> keyFiles;
    Poco::File(keychainDir()).list(keyFiles);
    ASSERT_EQ(keyFiles.size(), 1u);
    ASSERT_EQ(stat((keychainDir() + "/" + keyFiles[0]).c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits; 0600 is read and write for the
    // owner and nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A store opened again (the key read anew from the secret store) gives the plain values back.
    CDatabase::initialize();
    // Fetched again, because the earlier pointer belonged to the store that was shut down.
    database = CDatabase::getInstance();
    EXPECT_EQ(storedGroups().at(0).bucketInfo.token, token);
    std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> dgs;
    database->getDownloadGroupsInfo()->extractAll(dgs);
    EXPECT_EQ(dgs.at(0).bucketInfo.token, token + "-download");
    std::vector<CChannelsDbInfo::ChannelInfo> parts;
    database->getChannelsInfo()->extractAll(parts);
    EXPECT_EQ(parts.at(0).url, partUrl);
    EXPECT_EQ(parts.at(0).headers.at(0).second, header);
    std::vector<CDownloadFilesDbInfo::FileInfo> stored;
    database->getDownloadFilesInfo()->extractAll(stored);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].url, directUrl);
    EXPECT_EQ(stored[1].url, newUrl);
    EXPECT_EQ(stored[2].url, fileUrl);
    EXPECT_EQ(count(logText(), "[Error]"), 0u) << logText();
    EXPECT_EQ(logText().find("5ecret"), std::string::npos);
}

TEST_F(CDatabaseTest, RowsWrittenBeforeSealingReadAsTheyStandAndALostKeyReadsEmpty)
{
    CDatabase::initialize();
    storeGroup(1, "sealed-token");
    // Written past the table object, so the token lands without the seal prefix.
    rawExec("INSERT INTO GroupsDictionary VALUES('b', 'plain-token', 't', 0, 2, 0, 0, 0)");
    auto groups = storedGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].bucketInfo.token, "sealed-token");
    EXPECT_EQ(groups[1].bucketInfo.token, "plain-token");
    CDatabase::uninitialize();

    // The key goes while the store is closed. After the next opening the token of group 1 cannot
    // be unsealed and reads empty, while that of group 2 needs no key.
    Poco::File(keychainDir()).remove(true);
    CDatabase::initialize();
    groups = storedGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].bucketInfo.token, "");
    EXPECT_EQ(groups[1].bucketInfo.token, "plain-token");
    EXPECT_EQ(count(logText(), "Unable to open a sealed value of GroupsDictionary table"), 1u) << logText();
    EXPECT_EQ(logText().find("sealed-token"), std::string::npos);
}

// A key file that another user planted, or that others could have read, seals nothing and opens
// nothing: stored tokens read back empty (logged once for the table, not per row) and new ones are
// not stored at all rather than under that key.
TEST_F(CDatabaseTest, AKeyOthersCouldPlantOrReadIsNeitherUsedToOpenNorToSeal)
{
    struct Case
    {
        const char* name;
        mode_t mode;
        bool otherOwner;
        // Both cases use mode 0644, so these words show which check refused the key: a foreign
        // owner is reported as such even though the mode is too open as well.
        const char* logWords;
    } cases[] = {
        {"readable by all", 0644, false, "is open to other users; it is not used"},
        {"planted by another user", 0644, true, "belongs to another user; it is not used"},
    };
    for (const Case& c : cases)
    {
        if (c.otherOwner && ::geteuid() != 0)
            continue; // only root can give a file to another user
        // Each case begins without a key, so the opening below has to make one under the current
        // user.
        if (Poco::File(keychainDir()).exists())
            Poco::File(keychainDir()).remove(true);
        CDatabase::initialize();
        storeGroup(1, "sealed-token-1");
        storeGroup(2, "sealed-token-2");
        CDatabase::uninitialize();
        std::vector<std::string> keyFiles;
        Poco::File(keychainDir()).list(keyFiles);
        ASSERT_EQ(keyFiles.size(), 1u);
        const std::string key = keychainDir() + "/" + keyFiles[0];
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        if (c.otherOwner)
        {
            ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
        }

        // The log runs on from case to case, so the line is counted relative to this number: 0
        // becomes 1 in the first case, and 1 becomes 2 in the second.
        const std::size_t before = count(logText(), "Unable to open a sealed value of GroupsDictionary table");
        CDatabase::initialize();
        auto groups = storedGroups();
        ASSERT_EQ(groups.size(), 2u) << c.name;
        EXPECT_EQ(groups[0].bucketInfo.token, "") << c.name;
        EXPECT_EQ(groups[1].bucketInfo.token, "") << c.name;
        storeGroup(3, "new-token-3");
        // The insert of group 3 is turned down, so two rows remain; storing its token unsealed or
        // under the refused key would give three.
        EXPECT_EQ(storedGroups().size(), 2u) << c.name;
        CDatabase::uninitialize();

        const std::string log = logText();
        EXPECT_EQ(count(log, "Unable to open a sealed value of GroupsDictionary table"), before + 1) << log;
        EXPECT_NE(log.find(c.logWords), std::string::npos) << log;
        EXPECT_EQ(log.find("sealed-token"), std::string::npos);
        EXPECT_EQ(bremmel_test::readFile(dbPath()).find("new-token"), std::string::npos) << c.name;
        // Lists the key folder again and compares the names, to show that no new key was made
        // beside the refused one or under another name.
        EXPECT_EQ(keyFiles, [&] {
            std::vector<std::string> now;
            Poco::File(keychainDir()).list(now);
            return now;
        }()) << "the refused key was replaced";
        ::unlink(dbPath().c_str());
    }
}
