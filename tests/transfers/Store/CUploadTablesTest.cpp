/*
 * Runs upload groups, files and parts through their database tables and checks what is read back,
 * what is refused and what is logged. The fixture initializes the database and fetches the three
 * table objects before each test; the tests then insert, update, remove and extract through them,
 * with raw SQL where the rows themselves matter. A part is spread over one row per header and put
 * together again on reading. Failed statements surface as log messages and not as exceptions,
 * which is why many tests end by counting them.
 */
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "tests/transfers/Store/StoreFixture.h"

#include <algorithm>
#include <cstdint>
#include <limits>

using namespace bm_transfers;

namespace
{

// As signed 64-bit numbers these have the bits of -1 and of the lowest value, the two places where
// a wrong conversion is easiest to see.
const std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
const std::uint64_t TWO_POW_63 = std::uint64_t(1) << 63;

// Texts that must come back byte for byte: quotes, statement text, NUL, non-ASCII.
const std::vector<std::string>& awkwardTexts()
{
    // The length 10 counts the NUL: 3 letters, the NUL and 6 more. The non-ASCII text is split
    // into several literals because a hex escape swallows each hex digit that follows, so "\x9C"
    // directly before "be" would be read as one longer number. The last two entries look like SQL
    // placeholders and must still be treated as plain text.
    static const std::vector<std::string> texts = {
        "it's",
        "x'); DROP TABLE GroupsDictionary;--",
        "x\"); DROP TABLE FilesDictionary;--",
        std::string("nul\0inside", 10),
        "\xC3\x9C"
        "ber gro\xC3\x9F"
        "e Datei \xE6\x96\x87\xE4\xBB\xB6 \xF0\x9F\x93\x81",
        "?",
        ":fu",
    };
    return texts;
}

class UploadTablesTest : public bremmel_store_test::StoreFixture
{
protected:
    void SetUp() override
    {
        // The database is initialized only after the base fixture is ready, and the table objects
        // are fetched after that.
        StoreFixture::SetUp();
        CDatabase::initialize();
        m_groups = CDatabase::getInstance()->getGroupsInfo();
        m_files = CDatabase::getInstance()->getFilesInfo();
        m_channels = CDatabase::getInstance()->getChannelsInfo();
        // If a pointer is missing, this fatal check keeps GoogleTest from running the test body,
        // which uses all three unchecked.
        ASSERT_TRUE(m_groups && m_files && m_channels);
    }
    void TearDown() override
    {
        // References go before the base class cleans up, in the reverse sense of SetUp.
        m_groups.reset();
        m_files.reset();
        m_channels.reset();
        StoreFixture::TearDown();
    }

    // Puts the same text into each stored string, so one call covers several columns, and sets the
    // flags and numbers to values that differ from zero. Tests that watch an update must reset
    // them first.
    static CGroupsDbInfo::GroupInfo group(int id, const std::string& text)
    {
        CGroupsDbInfo::GroupInfo g;
        g.bucketInfo.bucketId = "bucket " + text;
        g.bucketInfo.token = "token " + text;
        g.bucketInfo.bucketType = "type " + text;
        // This value is expected to be lost: groups come back with empty properties.
        g.bucketInfo.properties = "not stored";
        g.bucketInfo.tokenExpires = ALL_ONES;
        g.groupId = id;
        g.paused = true;
        g.marked = true;
        g.retryCount = 0xFFFFFFFFu;
        return g;
    }

    // Takes size and modification time as unsigned 64-bit values, so the edge constants can be
    // passed through unchanged.
    static CUploadManager::FileDesc file(const std::string& uid, const std::string& url, std::uint64_t size,
                                         std::uint64_t modified)
    {
        CUploadManager::FileDesc f;
        f.uid = uid;
        f.fileURL = url;
        f.fileSize = size;
        f.lastModified = modified;
        return f;
    }

    Poco::SharedPtr<CGroupsDbInfo> m_groups;
    Poco::SharedPtr<CFilesDbInfo> m_files;
    Poco::SharedPtr<CChannelsDbInfo> m_channels;
};

} // namespace

TEST_F(UploadTablesTest, AwkwardTextsAndExtremeNumbersRoundTripThroughEveryTable)
{
    const std::vector<std::string>& texts = awkwardTexts();
    std::vector<CUploadManager::FileDesc> queue;
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        // Group ids start at 1, so text i belongs to group i + 1; the check below uses the same
        // rule to find its row.
        CGroupsDbInfo::GroupInfo g = group(static_cast<int>(i) + 1, texts[i]);
        m_groups->insert(g);
        // Size and time take opposite edge values and swap with each entry: entry 0 has size
        // TWO_POW_63 and time ALL_ONES, entry 1 the reverse. Swapped columns would therefore be
        // noticed.
        queue.push_back(file("uid " + texts[i], "file:///" + texts[i], i % 2 ? ALL_ONES : TWO_POW_63,
                             i % 2 ? TWO_POW_63 : ALL_ONES));

        CChannelsDbInfo::ChannelInfo part;
        part.fileUid = "uid " + texts[i];
        part.url = "https://host/" + texts[i] + "?X-Sig=" + texts[i];
        part.localOffset = i % 2 ? ALL_ONES : TWO_POW_63;
        part.bytesToUpload = ALL_ONES - 1;
        part.state = 6;
        // One header per part means one row per part, and the awkward text is tried in both the
        // name and the value.
        part.headers = {{"Name " + texts[i], "Value " + texts[i]}};
        m_channels->insert(part);
    }
    // The whole queue goes into group 1, whatever group was created alongside each text.
    m_files->insertMultiple(queue, 1);
    std::string uid = "uid " + texts[1];
    std::string uploadId = "upload " + texts[1];
    // Only entry 1 gets an upload id, looked up by a uid that itself contains quotes and statement
    // text. The other files must still have an empty one.
    m_files->setUploadId(uid, uploadId);

    std::vector<CGroupsDbInfo::GroupInfo> groups;
    m_groups->extractAll(groups);
    ASSERT_EQ(groups.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        const CGroupsDbInfo::GroupInfo expected = group(static_cast<int>(i) + 1, texts[i]);
        // Groups are searched by id, so this check does not depend on the order in which they are
        // read; files and parts below are compared by position.
        const auto it = std::find_if(groups.begin(), groups.end(),
                                     [&](const CGroupsDbInfo::GroupInfo& g) { return g.groupId == expected.groupId; });
        ASSERT_NE(it, groups.end());
        EXPECT_EQ(it->bucketInfo.bucketId, expected.bucketInfo.bucketId);
        EXPECT_EQ(it->bucketInfo.token, expected.bucketInfo.token);
        EXPECT_EQ(it->bucketInfo.bucketType, expected.bucketInfo.bucketType);
        EXPECT_EQ(it->bucketInfo.properties, "");
        EXPECT_EQ(it->bucketInfo.tokenExpires, ALL_ONES);
        EXPECT_TRUE(it->paused);
        EXPECT_TRUE(it->marked);
        EXPECT_EQ(it->retryCount, 0xFFFFFFFFu);
    }

    std::vector<CFilesDbInfo::FileInfo> files;
    m_files->extractAll(files);
    ASSERT_EQ(files.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ(files[i].uid, queue[i].uid);
        EXPECT_EQ(files[i].fileURL, queue[i].fileURL);
        EXPECT_EQ(files[i].fileSize, queue[i].fileSize);
        EXPECT_EQ(files[i].lastModified, queue[i].lastModified);
        EXPECT_EQ(files[i].parentGroupId, 1);
        EXPECT_EQ(files[i].uploadId, i == 1 ? uploadId : "");
        EXPECT_FALSE(files[i].completed);
    }

    std::vector<CChannelsDbInfo::ChannelInfo> parts;
    m_channels->extractAll(parts);
    ASSERT_EQ(parts.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ(parts[i].fileUid, "uid " + texts[i]);
        EXPECT_EQ(parts[i].url, "https://host/" + texts[i] + "?X-Sig=" + texts[i]);
        EXPECT_EQ(parts[i].localOffset, i % 2 ? ALL_ONES : TWO_POW_63);
        EXPECT_EQ(parts[i].bytesToUpload, ALL_ONES - 1);
        EXPECT_EQ(parts[i].state, 6u);
        ASSERT_EQ(parts[i].headers.size(), 1u);
        EXPECT_EQ(parts[i].headers[0].first, "Name " + texts[i]);
        EXPECT_EQ(parts[i].headers[0].second, "Value " + texts[i]);
    }
    // A refused statement would only leave a log message, so an empty count confirms that none of
    // the inserts, updates or reads failed quietly.
    EXPECT_EQ(count(logText(), "Exception"), 0u) << logText();
}

TEST_F(UploadTablesTest, GroupUpdatesAndDuplicateGroupKeepTheStoredRow)
{
    CGroupsDbInfo::GroupInfo first = group(7, "first");
    // Starts from false, false and 0, so the values 1, 1 and 9 set later can only come from the
    // three update calls.
    first.paused = false;
    first.marked = false;
    first.retryCount = 0;
    m_groups->insert(first);
    CGroupsDbInfo::GroupInfo second = group(7, "second");
    // Group id 7 is already taken, so this insert is logged and dropped. The stored bucket id
    // stays "bucket first" and is not overwritten.
    m_groups->insert(second);
    m_groups->setPaused(7, true);
    m_groups->setMarked(7, true);
    m_groups->setRetryCount(7, 9);

    // The three default entries must disappear on reading, leaving just the one stored group.
    std::vector<CGroupsDbInfo::GroupInfo> groups(3);
    m_groups->extractAll(groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].bucketInfo.bucketId, "bucket first");
    EXPECT_TRUE(groups[0].paused);
    EXPECT_TRUE(groups[0].marked);
    EXPECT_EQ(groups[0].retryCount, 9u);
    EXPECT_EQ(count(logText(), "Exception when trying to insert into GroupsDictionary table. "), 1u) << logText();

    m_groups->remove(7);
    m_groups->extractAll(groups);
    EXPECT_TRUE(groups.empty());
}

TEST_F(UploadTablesTest, AQueueWithOneStoredUidStoresNothing)
{
    std::vector<CUploadManager::FileDesc> stored = {file("b", "file:///b", 1, 1)};
    m_files->insertMultiple(stored, 1);
    // The clash sits in the middle, with a new uid on either side. Neither "a" nor "c" may be
    // stored, so the queue is accepted or refused as a whole, and "b" keeps its first URL.
    std::vector<CUploadManager::FileDesc> queue = {file("a", "file:///a", 1, 1), file("b", "file:///b2", 2, 2),
                                                   file("c", "file:///c", 3, 3)};
    m_files->insertMultiple(queue, 1);

    std::vector<CFilesDbInfo::FileInfo> files;
    m_files->extractAll(files);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileURL, "file:///b");
    EXPECT_EQ(count(logText(), "Exception when trying to insert into FilesDictionary table. "), 1u) << logText();
}

TEST_F(UploadTablesTest, FileRowOperations)
{
    std::vector<CUploadManager::FileDesc> queue = {file("a", "file:///a", 10, 20), file("b", "file:///b", 30, 40),
                                                   file("c", "file:///c", 50, 60)};
    m_files->insertMultiple(queue, 3);
    CUploadManager::FileDesc single = file("d", "file:///d", 70, 80);
    m_files->insert(single, 4);
    m_files->setCompleted("b", true);
    // A negative time is accepted and must come back with its sign.
    m_files->setLastModified("c", -5);

    long value = 123;
    m_files->getLastModified("a", value);
    EXPECT_EQ(value, 20);
    m_files->getLastModified("c", value);
    EXPECT_EQ(value, -5);
    m_files->getLastModified("d", value);
    EXPECT_EQ(value, 80);
    // For an unknown uid the output is set to 0 and does not keep the 80 from the call before.
    // This differs from a failing statement, which leaves the variable alone.
    m_files->getLastModified("missing", value);
    EXPECT_EQ(value, 0);

    std::string a = "a", missing = "missing";
    EXPECT_TRUE(m_files->isFileWithIdInDb(a));
    EXPECT_FALSE(m_files->isFileWithIdInDb(missing));

    // Removing an empty set must leave the rows alone; otherwise "b" and "d" would be missing
    // below. The unknown uid "nothing" in the next set is ignored without an error.
    std::set<std::string> none;
    m_files->remove(none);
    std::set<std::string> some = {"a", "c", "nothing"};
    m_files->remove(some);
    std::vector<CFilesDbInfo::FileInfo> files;
    m_files->extractAll(files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].uid, "b");
    EXPECT_TRUE(files[0].completed);
    EXPECT_EQ(files[1].uid, "d");
    EXPECT_EQ(files[1].parentGroupId, 4);
    EXPECT_EQ(count(logText(), "Exception"), 0u) << logText();
}

TEST_F(UploadTablesTest, HeaderRowsInterleavedBetweenPartsComeBackWithTheirOwnPart)
{
    // Three inserts for two parts of file "f" and one for "g" put the rows of the first part on
    // both sides of the second part's rows: m1, then m2 and e2, then l1.
    CChannelsDbInfo::ChannelInfo first;
    first.fileUid = "f";
    first.url = "https://host/first";
    first.localOffset = 0;
    first.bytesToUpload = 5;
    first.state = 1;
    first.headers = {{"Content-MD5", "m1"}};
    CChannelsDbInfo::ChannelInfo second = first;
    second.url = "https://host/second";
    second.localOffset = 5;
    second.headers = {{"Content-MD5", "m2"}, {"X-Extra", "e2"}};
    CChannelsDbInfo::ChannelInfo bare = first;
    bare.fileUid = "g";
    bare.headers.clear();

    m_channels->insert(first);
    m_channels->insert(second);
    // Same file, URL and offset as the first part with a different header, so reading must add the
    // header to the first part and not create a fourth one.
    CChannelsDbInfo::ChannelInfo firstLater = first;
    firstLater.headers = {{"X-Later", "l1"}};
    m_channels->insert(firstLater);
    m_channels->insert(bare);

    std::vector<CChannelsDbInfo::ChannelInfo> parts;
    m_channels->extractAll(parts);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].url, "https://host/first");
    // The inner parentheses protect the commas of the type and the braces from the macro. Headers
    // are expected in the order they were inserted.
    EXPECT_EQ(parts[0].headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-MD5", "m1"}, {"X-Later", "l1"}}));
    EXPECT_EQ(parts[1].url, "https://host/second");
    EXPECT_EQ(parts[1].headers, second.headers);
    EXPECT_EQ(parts[2].fileUid, "g");
    EXPECT_TRUE(parts[2].headers.empty());
    // A part without headers still needs a row to exist, so it is stored once with an empty header
    // name. Reading turns that row back into an empty header list.
    EXPECT_EQ(rawColumn("SELECT HttpHeaderName FROM ChannelsDictionary WHERE FileUid='g'"),
              std::vector<std::string>{""});
}

TEST_F(UploadTablesTest, PartStateAndDuplicateHeadersAndRemoval)
{
    CChannelsDbInfo::ChannelInfo part;
    part.fileUid = "f";
    part.url = "https://host/p";
    part.localOffset = TWO_POW_63;
    part.bytesToUpload = 1;
    part.state = 1;
    // The second "A" is refused, but "B" after it is still stored. Unlike a file queue, a part's
    // headers are therefore not all or nothing, and the first value "1" wins.
    part.headers = {{"A", "1"}, {"A", "2"}, {"B", "3"}};
    m_channels->insert(part);
    EXPECT_EQ(count(logText(), "Exception when trying to insert into ChannelsDictionary table. "), 1u) << logText();

    std::string uid = "f";
    // The offset has only its top bit set, so the update finds its rows only if the value is bound
    // the same way here as in the insert.
    m_channels->modifyState(uid, TWO_POW_63, 3);
    // State is repeated in each header row, so both remaining rows must change together; one stale
    // row would leave the part with two states.
    EXPECT_EQ(rawColumn("SELECT State FROM ChannelsDictionary"), (std::vector<std::string>{"3", "3"}));

    std::vector<CChannelsDbInfo::ChannelInfo> parts;
    m_channels->extractAll(parts);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "3"}}));

    std::set<std::string> uids = {"f"};
    m_channels->remove(uids);
    parts.clear();
    m_channels->extractAll(parts);
    EXPECT_TRUE(parts.empty());
}

TEST_F(UploadTablesTest, AFailingStatementIsLoggedAndNothingReachesTheCaller)
{
    // The table objects were fetched in SetUp while the tables existed, so from here on the
    // failures come from the statements they run.
    rawExec("DROP TABLE FilesDictionary; DROP TABLE ChannelsDictionary; DROP TABLE GroupsDictionary;");
    // One entry is put in beforehand to show that extractAll empties its output even when the
    // select fails.
    std::vector<CFilesDbInfo::FileInfo> files(1);
    std::vector<CUploadManager::FileDesc> queue = {file("a", "file:///a", 1, 1)};
    long value = 42;
    std::string uid = "a";
    // Covers writing, reading and updating in one go; a failed lookup in isFileWithIdInDb counts
    // as "not in the database".
    EXPECT_NO_THROW({
        m_files->insertMultiple(queue, 1);
        m_files->extractAll(files);
        m_files->getLastModified(uid, value);
        EXPECT_FALSE(m_files->isFileWithIdInDb(uid));
        std::vector<CGroupsDbInfo::GroupInfo> groups;
        m_groups->extractAll(groups);
        m_channels->modifyState(uid, 0, 1);
    });
    EXPECT_TRUE(files.empty());
    // Still the starting value: a failed read does not write to the output, whereas a missing row
    // sets it to 0.
    EXPECT_EQ(value, 42);
    const std::string log = logText();
    EXPECT_EQ(count(log, "Exception when trying to insert into FilesDictionary table. no such table: FilesDictionary"),
              1u)
        << log;
    // The three reads of the files table are logged with two wordings, two with "select from" and
    // one with just "select". Neither text contains the other, so the counts do not overlap.
    EXPECT_EQ(count(log, "Exception when trying to select from FilesDictionary table. "), 2u);
    EXPECT_EQ(count(log, "Exception when trying to select FilesDictionary table. "), 1u);
    EXPECT_EQ(count(log, "Exception when trying to select from GroupsDictionary table. "), 1u);
    EXPECT_EQ(count(log, "Exception when trying to update ChannelsDictionary table. "), 1u);
}
