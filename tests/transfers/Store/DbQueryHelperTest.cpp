/*
 * Runs bulk inserts and removals with lists that need more bound values than one SQLite statement
 * may take. The fixture opens a database file of its own, lowers the limit on that connection and
 * builds both accessors on the same session. Each test passes a list to an accessor, reads the
 * table back with extractAll and looks in the library log for reported failures.
 */
#include "bm-transfers/Store/DbQueryHelper.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>

using namespace bm_transfers;

namespace
{

// Accessors on a connection of the test's own whose bound-value limit is lowered, so that long
// lists take the path that large queues take on a real connection.
class LongListsTest : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        Poco::Data::SQLite::Connector::registerConnector();
        m_session.reset(new Poco::Data::Session(Poco::Data::SQLite::Connector::KEY, m_dir.file("lists.db")));
        // The limit belongs to one connection, so it is set on this session's own handle. At 20
        // values, even one value per row is too many for 25 rows in a single statement.
        sqlite3_limit(db_query_helper::connectionHandle(*m_session), SQLITE_LIMIT_VARIABLE_NUMBER, 20);
        m_files.reset(new CFilesDbInfo(*m_session));
        m_downloadFiles.reset(new CDownloadFilesDbInfo(*m_session));
    }
    void TearDown() override
    {
        // Teardown runs backwards: the accessors go before the session they were built on, and the
        // session before its connector is unregistered.
        m_files.reset();
        m_downloadFiles.reset();
        m_session.reset();
        Poco::Data::SQLite::Connector::unregisterConnector();
        StoreFixture::TearDown();
    }

    static std::vector<CUploadManager::FileDesc> queue(int n, const std::string& prefix)
    {
        std::vector<CUploadManager::FileDesc> files;
        for (int i = 0; i < n; ++i)
        {
            CUploadManager::FileDesc f;
            f.uid = prefix + std::to_string(i);
            // The apostrophe would end a quoted literal if the URL were pasted into the SQL text.
            f.fileURL = "file:///it's/" + f.uid;
            // Sizes count down from 2^64-1, beyond SQLite's signed 64-bit integers, so they must
            // survive the conversion both ways.
            f.fileSize = ~std::uint64_t(0) - static_cast<std::uint64_t>(i);
            f.lastModified = static_cast<std::uint64_t>(i);
            files.push_back(f);
        }
        return files;
    }

    std::unique_ptr<Poco::Data::Session> m_session;
    std::unique_ptr<CFilesDbInfo> m_files;
    std::unique_ptr<CDownloadFilesDbInfo> m_downloadFiles;
};

} // namespace

TEST_F(LongListsTest, AQueueLongerThanOneStatementBindsIsStoredWhole)
{
    std::vector<CUploadManager::FileDesc> files = queue(25, "u");
    m_files->insertMultiple(files, 4);
    std::vector<CFilesDbInfo::FileInfo> stored;
    m_files->extractAll(stored);
    ASSERT_EQ(stored.size(), files.size());
    // Comparing by index also checks the order: sorted as text, "u10" would come before "u2".
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ(stored[i].uid, files[i].uid);
        EXPECT_EQ(stored[i].fileURL, files[i].fileURL);
        EXPECT_EQ(stored[i].fileSize, files[i].fileSize);
        EXPECT_EQ(stored[i].parentGroupId, 4);
    }
    EXPECT_EQ(count(logText(), "Exception"), 0u) << logText();
}

TEST_F(LongListsTest, ALongQueueWithOneStoredUidStoresNothing)
{
    std::vector<CUploadManager::FileDesc> first = queue(1, "u2");
    // "u22" is the 23rd uid of the later list, past the first 20, so rows of an earlier statement
    // must be undone too.
    first[0].uid = "u22";
    m_files->insertMultiple(first, 1);
    std::vector<CUploadManager::FileDesc> files = queue(25, "u");
    m_files->insertMultiple(files, 1);

    std::vector<CFilesDbInfo::FileInfo> stored;
    m_files->extractAll(stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].uid, "u22");
    EXPECT_EQ(count(logText(), "Exception when trying to insert into FilesDictionary table. "), 1u) << logText();

    std::vector<CDownloadFilesDbInfo::FileInfo> downloads(12);
    // The ids run d0 to d10 and then d0 again, so here the clash lies within the list itself.
    for (std::size_t i = 0; i < downloads.size(); ++i)
        downloads[i].id = "d" + std::to_string(i % 11);
    m_downloadFiles->insertMultiple(downloads);
    std::vector<CDownloadFilesDbInfo::FileInfo> storedDownloads;
    m_downloadFiles->extractAll(storedDownloads);
    EXPECT_TRUE(storedDownloads.empty());
}

TEST_F(LongListsTest, ALongRemovalListDeletesExactlyItsFiles)
{
    std::vector<CUploadManager::FileDesc> files = queue(60, "u");
    m_files->insertMultiple(files, 1);
    std::set<std::string> doomed;
    for (int i = 0; i < 60; i += 2)
        doomed.insert("u" + std::to_string(i));
    // Pasted into the SQL this uid would match every row; as a bound value it matches none.
    doomed.insert("x') OR 1=1;--");
    m_files->remove(doomed);

    std::vector<CFilesDbInfo::FileInfo> stored;
    m_files->extractAll(stored);
    ASSERT_EQ(stored.size(), 30u);
    for (const CFilesDbInfo::FileInfo& f : stored)
        EXPECT_EQ(doomed.count(f.uid), 0u) << f.uid;
    EXPECT_EQ(count(logText(), "Exception"), 0u) << logText();
}
