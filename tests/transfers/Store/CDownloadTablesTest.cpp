/*
 * Stores download groups, files and parts through the three table objects that CDatabase hands
 * out, then reads them back and compares. The fixture initializes the database and fetches those
 * objects before each test, and lets go of them before the base fixture is torn down. Rows go in
 * through the insert methods or raw SQL, are changed by setters and come out through extractAll. A
 * refused insert does not throw at the caller, so the tests detect it by counting messages in the
 * log text.
 */
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadChannelsDbInfo.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <cstdint>
#include <limits>

using namespace bm_transfers;

namespace
{

// Edge values for the 64-bit columns. Read as signed numbers, ALL_ONES has the bits of -1 and
// TWO_POW_63 those of the lowest value, so a sign or range slip on the way in or out shows up in
// the comparison.
const std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
const std::uint64_t TWO_POW_63 = std::uint64_t(1) << 63;
using Params = CDbGroupInfoParams::ParamsMap;

class DownloadTablesTest : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        // The order matters: base fixture first, then the database, and only then the table
        // objects that the database instance hands out.
        StoreFixture::SetUp();
        CDatabase::initialize();
        m_groups = CDatabase::getInstance()->getDownloadGroupsInfo();
        m_files = CDatabase::getInstance()->getDownloadFilesInfo();
        m_channels = CDatabase::getInstance()->getDownloadChannelsInfo();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can use the three
        // pointers without checking them again.
        ASSERT_TRUE(m_groups && m_files && m_channels);
    }
    void TearDown() override
    {
        // The fixture drops its references first, so it holds no table object while the base class
        // cleans up.
        m_groups.reset();
        m_files.reset();
        m_channels.reset();
        StoreFixture::TearDown();
    }

    // Derives the texts from the id, so a test can call this again with a stored id to get the
    // expected values. A null params pointer and a pointer to an empty map are different inputs
    // here, and the first test depends on that.
    static CDbDownloadGroupInfoAggregator::GroupInfo group(int id, std::shared_ptr<Params> params)
    {
        CDbDownloadGroupInfoAggregator::GroupInfo g;
        g.bucketInfo.bucketId = "bucket " + std::to_string(id);
        g.bucketInfo.token = "token 'quoted' " + std::to_string(id);
        g.bucketInfo.bucketType = "shared";
        g.bucketInfo.properties = "{\"folder\":\"x\"}";
        g.bucketInfo.tokenExpires = TWO_POW_63;
        g.groupId = id;
        g.paused = false;
        g.retryCount = 2;
        // The quote and the three UTF-8 bytes at the end check that the path survives both SQL
        // quoting and text conversion.
        g.downloadPath = "/Users/o'neil/Downloads/\xE6\x96\x87";
        g.params = std::move(params);
        return g;
    }

    // Both the id and the texts built from it are predictable, and the quotes in path and url
    // would break a statement that pasted them in unescaped.
    static CDownloadFilesDbInfo::FileInfo file(const std::string& id, int groupId)
    {
        CDownloadFilesDbInfo::FileInfo f;
        f.id = id;
        f.path = "dir/it's " + id;
        f.size = ALL_ONES;
        f.modified = TWO_POW_63;
        f.md5Digest = "d41d8cd98f00b204e9800998ecf8427e-3";
        f.url = "https://cdn/" + id + "?Signature=abc'def";
        f.expires = ALL_ONES - 7;
        f.parentGroupId = groupId;
        f.tmpFileName = "/tmp/" + id + ".part";
        return f;
    }

    std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> readGroups()
    {
        std::vector<CDbDownloadGroupInfoAggregator::GroupInfo> groups;
        m_groups->extractAll(groups);
        return groups;
    }

    Poco::SharedPtr<CDbDownloadGroupInfoAggregator> m_groups;
    Poco::SharedPtr<CDownloadFilesDbInfo> m_files;
    Poco::SharedPtr<CDownloadChannelsDbInfo> m_channels;
};

} // namespace

TEST_F(DownloadTablesTest, GroupParametersNullEmptyAndTwoEntries)
{
    // The explicit length 3 keeps the NUL inside the value; built from the bare literal, the
    // string would end after "a".
    const Params two = {{"folder's name", "x'); DROP TABLE GroupInfoParams;--"}, {"kind", std::string("a\0b", 3)}};
    auto g1 = group(1, nullptr);
    auto g2 = group(2, std::make_shared<Params>());
    auto g3 = group(3, std::make_shared<Params>(two));
    m_groups->insert(g1);
    m_groups->insert(g2);
    m_groups->insert(g3);
    // Exactly one message is expected: the empty map of group 2 is refused as a bind source, while
    // the null pointer of group 1 is not reported. The group row of 2 is stored all the same, as
    // the size of 3 below shows.
    EXPECT_EQ(count(logText(),
                    "Exception when trying to insert into GroupInfoParams table. It is illegal to bind to an "
                    "empty data collection"),
              1u)
        << logText();

    const auto groups = readGroups();
    ASSERT_EQ(groups.size(), 3u);
    // Null and empty parameters both come back as null, so a reader cannot tell which of the two
    // was inserted.
    EXPECT_EQ(groups[0].params, nullptr);
    EXPECT_EQ(groups[1].params, nullptr);
    ASSERT_NE(groups[2].params, nullptr);
    EXPECT_EQ(*groups[2].params, two);
    for (const auto& g : groups)
    {
        const auto expected = group(g.groupId, nullptr);
        EXPECT_EQ(g.bucketInfo.bucketId, expected.bucketInfo.bucketId);
        EXPECT_EQ(g.bucketInfo.token, expected.bucketInfo.token);
        EXPECT_EQ(g.bucketInfo.bucketType, "shared");
        // The properties given to insert do not come back; the field is empty after reading.
        EXPECT_EQ(g.bucketInfo.properties, "");
        EXPECT_EQ(g.bucketInfo.tokenExpires, TWO_POW_63);
        EXPECT_EQ(g.downloadPath, expected.downloadPath);
        EXPECT_EQ(g.retryCount, 2u);
    }
}

TEST_F(DownloadTablesTest, InterleavedParameterRowsGatherPerGroupAndRemovalTakesThemAlong)
{
    auto g1 = group(1, nullptr);
    auto g2 = group(2, nullptr);
    m_groups->insert(g1);
    m_groups->insert(g2);
    // Rows alternate between groups 1 and 2, so a reader that only joined neighbouring rows would
    // split or mix the maps.
    rawExec("INSERT INTO GroupInfoParams VALUES(1,'a','1'); INSERT INTO GroupInfoParams VALUES(2,'a','2');"
            "INSERT INTO GroupInfoParams VALUES(1,'b','3'); INSERT INTO GroupInfoParams VALUES(2,'c','4');");
    m_groups->setPaused(2, true);
    m_groups->setRetryCount(2, 5);

    auto groups = readGroups();
    ASSERT_EQ(groups.size(), 2u);
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    EXPECT_EQ(*groups[0].params, (Params{{"a", "1"}, {"b", "3"}}));
    EXPECT_EQ(*groups[1].params, (Params{{"a", "2"}, {"c", "4"}}));
    EXPECT_TRUE(groups[1].paused);
    EXPECT_EQ(groups[1].retryCount, 5u);

    m_groups->remove(1);
    // Asks the table itself, so parameter rows left behind by group 1 would be seen even though
    // their group is gone. Values "1" and "3" belonged to group 1, which leaves "2" and "4".
    EXPECT_EQ(rawColumn("SELECT DataVal FROM GroupInfoParams ORDER BY DataVal"), (std::vector<std::string>{"2", "4"}));
    groups = readGroups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].groupId, 2);
}

TEST_F(DownloadTablesTest, FilesRoundTripAndUrlReplacement)
{
    std::vector<CDownloadFilesDbInfo::FileInfo> files = {file("a", 1), file("b", 1), file("c", 2)};
    m_files->insertMultiple(files);
    // Group 0 and the temporary name set by the helper must not be what is stored: insert takes
    // both as separate arguments, and the checks on stored[3] expect 3 and the quoted name.
    CDownloadManager::FileDownloadDetails single = file("d", 0);
    std::string tmp = "/tmp/d'.part";
    m_files->insert(single, 3, tmp);
    m_files->setFileUrl("b", "https://cdn/new?sig='x'", 77);

    std::vector<CDownloadFilesDbInfo::FileInfo> stored;
    m_files->extractAll(stored);
    ASSERT_EQ(stored.size(), 4u);
    // url and expires are left out of the loop because setFileUrl changed them for "b"; they are
    // checked one by one below, with "a" proving that other rows kept theirs.
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(stored[i].id, files[i].id);
        EXPECT_EQ(stored[i].path, files[i].path);
        EXPECT_EQ(stored[i].size, ALL_ONES);
        EXPECT_EQ(stored[i].modified, TWO_POW_63);
        EXPECT_EQ(stored[i].md5Digest, files[i].md5Digest);
        EXPECT_EQ(stored[i].parentGroupId, files[i].parentGroupId);
        EXPECT_EQ(stored[i].tmpFileName, files[i].tmpFileName);
    }
    EXPECT_EQ(stored[0].url, files[0].url);
    EXPECT_EQ(stored[0].expires, ALL_ONES - 7);
    EXPECT_EQ(stored[1].url, "https://cdn/new?sig='x'");
    EXPECT_EQ(stored[1].expires, 77u);
    EXPECT_EQ(stored[3].parentGroupId, 3);
    EXPECT_EQ(stored[3].tmpFileName, tmp);
    EXPECT_EQ(stored[3].url, single.url);

    std::set<std::string> ids = {"a", "d"};
    m_files->remove(ids);
    std::string c = "c";
    m_files->remove(c);
    // The vector still holds four entries here, so a size of 1 also shows that extractAll replaces
    // the content instead of appending.
    m_files->extractAll(stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "b");
    EXPECT_EQ(count(logText(), "Exception"), 0u) << logText();
}

TEST_F(DownloadTablesTest, FileListWithAStoredIdOrNoFilesStoresNothing)
{
    std::vector<CDownloadFilesDbInfo::FileInfo> first = {file("b", 1)};
    m_files->insertMultiple(first);
    // The new id "a" comes before the stored id "b", so "a" would remain if the rows before the
    // clash were kept.
    std::vector<CDownloadFilesDbInfo::FileInfo> clash = {file("a", 1), file("b", 1)};
    m_files->insertMultiple(clash);
    std::vector<CDownloadFilesDbInfo::FileInfo> none;
    m_files->insertMultiple(none);

    std::vector<CDownloadFilesDbInfo::FileInfo> stored;
    m_files->extractAll(stored);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id, "b");
    // One message comes from the clashing list and one from the empty list, which is reported as a
    // failure too.
    EXPECT_EQ(count(logText(), "Exception when trying to insert into DownloadFilesDictionary table. "), 2u)
        << logText();
}

TEST_F(DownloadTablesTest, PartsRoundTripAndStateChanges)
{
    CDownloadChannelsDbInfo::ChannelInfo a{"f", 0, TWO_POW_63, 1, "md5-a"};
    CDownloadChannelsDbInfo::ChannelInfo b{"f", ALL_ONES, 10, 1, "md5-b"};
    CDownloadChannelsDbInfo::ChannelInfo other{"g", 0, 10, 1, "md5-g"};
    m_channels->insert(a);
    m_channels->insert(b);
    m_channels->insert(other);
    // Inserting the same part again is refused with one log message and adds no row.
    m_channels->insert(a);
    EXPECT_EQ(count(logText(), "Exception when trying to insert into DownloadChannelsDictionary table. "), 1u);

    std::string f = "f";
    // Parts are matched by file and offset together: "f" also has a part at offset 0, and its
    // state must stay 1.
    m_channels->modifyState(f, ALL_ONES, 3);
    // Starts with two default entries, which must be gone after reading; otherwise the size would
    // be 5 instead of 3.
    std::vector<CDownloadChannelsDbInfo::ChannelInfo> parts(2);
    m_channels->extractAll(parts);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].bytesToTransfer, TWO_POW_63);
    EXPECT_EQ(parts[0].state, 1u);
    EXPECT_EQ(parts[1].offset, ALL_ONES);
    EXPECT_EQ(parts[1].state, 3u);
    EXPECT_EQ(parts[1].md5, "md5-b");

    // An empty set must remove nothing. If it matched every row, "g" would be missing at the end.
    std::set<std::string> empty;
    m_channels->remove(empty);
    m_channels->remove(f);
    m_channels->extractAll(parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].fileUid, "g");
}
