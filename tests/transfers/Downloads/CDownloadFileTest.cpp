/*
 * Drives CDownloadFile through a real group, database and channels against a fake service. A
 * typical test stores an object, queues its details, lets the channels run, and then checks the
 * final status, the file on disk, the byte ranges requested and the rows kept for the parts. The
 * fixture's helpers change what the service replies, and restart builds the group again from the
 * database. Replies that shape the parts must be set before the file is popped from the group,
 * because the part rows are written by then. Tables of cases drive the suites for splitting, bad
 * manifests, skipping, restoring and paths.
 */
#include "bm-transfers/Downloads/CDownloadFile.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "tests/transfers/Downloads/DownloadTestSupport.h"
#include "tools/fake-service/ServiceExchange.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

using namespace bm_transfers;
using download_test::patternBytes;
using FS = CTransferManagerBase;

namespace
{

class DownloadFileTest : public download_test::DownloadTest
{
protected:
    std::string finalPath(const std::string& name) const { return m_folder + "/" + name; }

    void queue(const CDownloadManager::FileDownloadDetails& d)
    {
        std::vector<CDownloadManager::FileDownloadDetails> files{d};
        m_group->queueFiles(files);
    }
    void removeManifestUrl(const std::string& id)
    {
        fake_service::Fault fault;
        // Only the manifest's address is taken out of the reply, so the file can still be fetched
        // but has to choose its parts itself.
        fault.removeMembers = {"multipartManifestUrl"};
        m_service.setFault("GET", std::string("/api/v2/bucket/") + kBucket + "/file/" + id + "/download", fault);
    }
    void serveManifest(const std::string& body)
    {
        m_service.routes().add("GET", "/manifests/{bucketId}/{fileId}",
                               [body](fake_service::ServiceRequest&, fake_service::ServiceReply& reply) {
                                   reply.setBytes(200, body, "application/json");
                               });
    }
    // The manifest of a stored object with its parts in the order given by `order` (indexes).
    std::string manifestOf(const std::string& id, const std::vector<std::size_t>& order)
    {
        // The object must be stored already and each index must be below its number of parts;
        // neither is checked. An order of {2, 0, 1} lists parts 3, 1 and 2, each with its own
        // number, size and tag, so only their places in the list change.
        const auto object = m_service.state().object(kBucket, id);
        std::string parts;
        for (std::size_t i : order)
        {
            const fake_service::ObjectPart& p = object->parts[i];
            parts += std::string(parts.empty() ? "" : ",") + "{\"size\":" + std::to_string(p.size) +
                     ",\"number\":" + std::to_string(p.number) + ",\"eTag\":\"" + p.eTag + "\"}";
        }
        return "{\"eTag\":\"" + object->eTag + "\",\"parts\":[" + parts + "]}";
    }
    std::vector<std::string> storedChannels(const std::string& id)
    {
        // Gives one text for each part, as offset, length and state: "0:100000:1" is a part of
        // 100000 bytes at the start of the file that is not done. State 3 marks a done part.
        return rawColumn("SELECT Offset || ':' || BytesToTransfer || ':' || State FROM DownloadChannelsDictionary "
                         "WHERE FileUid = '" +
                         id + "' ORDER BY Offset");
    }
    // Builds the group again from the store, as a restart does.
    void restart()
    {
        // The channels are stopped and released before the group, so nothing of the old run is
        // still at work when the rows are read again.
        for (auto& channel : m_channels)
            channel->cancel();
        m_channels.clear();
        m_group.reset();
        CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
        // The analyzer must hold the data before loadInfoFromDb is called, and may drop it only
        // afterwards.
        analyzer->loadDownloadData();
        m_group.reset(newGroup(1, false, m_folder));
        m_group->loadInfoFromDb();
        analyzer->unloadDownloadData();
        // Forgets the requests made so far, so rangesFetched shows only what was fetched after the
        // restart.
        m_service.recorder().clear();
    }
};

// The expected ranges are in text order, not in file order, so "bytes=160000-239999" stands before
// "bytes=80000-159999". The part at offset 0 shows as an empty string.
struct SplitCase
{
    const char* name;
    std::size_t size;
    std::uint64_t storedPartSize; // 0: stored whole
    bool withoutManifest;
    std::vector<std::string> ranges;
};

class DownloadFileSplitTest : public DownloadFileTest, public ::testing::WithParamInterface<SplitCase>
{
};

} // namespace

// One part for a whole object, the manifest's parts for an object stored in parts, the group's part
// size when a multi-part object comes without a manifest; each lands whole under its name, dated.
TEST_P(DownloadFileSplitTest, FileArrivesWholeUnderItsNameFromItsRanges)
{
    const SplitCase& c = GetParam();
    const std::string object = patternBytes(c.size, 3);
    m_service.state().putObject(kBucket, "f1", object, c.storedPartSize);
    if (c.withoutManifest)
        removeManifestUrl("f1");
    // The folder "sub" does not exist yet, so the download has to create it.
    queue(details("f1", "sub/file.bin"));

    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_COMPLETED);
    EXPECT_TRUE(bremmel_test::readFile(finalPath("sub/file.bin")) == object);
    // The temporary file has the final name plus ".dl" and must be gone once the file has its
    // name.
    EXPECT_FALSE(Poco::File(finalPath("sub/file.bin.dl")).exists());
    EXPECT_EQ(mtimeSeconds(finalPath("sub/file.bin")), 1700000000);
    EXPECT_EQ(rangesFetched("f1"), c.ranges);
}

// Parts of 80000 cut 250000 bytes at 80000, 160000 and 240000, which leaves 10000 for the last
// one. Without the manifest the group's size of 100000 gives three parts, the last of 50000. An
// empty object still makes one request and must leave an empty file.
INSTANTIATE_TEST_SUITE_P(
    Splits, DownloadFileSplitTest,
    ::testing::Values(
        SplitCase{"OnePart", 150000, 0, false, {""}},
        SplitCase{
            "Manifest", 250000, 80000, false, {"", "bytes=160000-239999", "bytes=240000-249999", "bytes=80000-159999"}},
        SplitCase{"GenericSplit", 250000, 80000, true, {"", "bytes=100000-199999", "bytes=200000-249999"}},
        SplitCase{"Empty", 0, 0, false, {""}}),
    [](const ::testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.name); });

TEST_F(DownloadFileTest, ManifestOutOfOrderIsFetchedInPartNumberOrder)
{
    const std::string object = patternBytes(250000, 5);
    m_service.state().putObject(kBucket, "f1", object, 100000);
    serveManifest(manifestOf("f1", {2, 0, 1}));
    queue(details("f1", "file.bin"));
    // The file is popped by hand so that the stored parts can be checked before a channel changes
    // their state.
    Poco::SharedPtr<CDownloadFile> file = m_group->popFileForTransfer();
    ASSERT_FALSE(file.isNull());
    EXPECT_EQ(storedChannels("f1"), (std::vector<std::string>{"0:100000:1", "100000:100000:1", "200000:50000:1"}));
    // The tag of each part in the manifest is stored as its Md5. Since the list came out of order,
    // this shows that each sum moved together with its part.
    EXPECT_EQ(rawColumn("SELECT Md5 FROM DownloadChannelsDictionary ORDER BY Offset"),
              (std::vector<std::string>{fake_service::ServiceState::md5Hex(object.substr(0, 100000)),
                                        fake_service::ServiceState::md5Hex(object.substr(100000, 100000)),
                                        fake_service::ServiceState::md5Hex(object.substr(200000))}));
    startChannels(*file);

    EXPECT_EQ(m_subscriber.waitForEnd("f1"), FS::FILE_STATUS_COMPLETED);
    joinChannels();
    EXPECT_TRUE(bremmel_test::readFile(finalPath("file.bin")) == object);
}

struct BadManifestCase
{
    const char* name;
    std::string manifest; // "" : the reply's manifest URL is replaced by `url`
    std::string url;
};

class BadManifestTest : public DownloadFileTest, public ::testing::WithParamInterface<BadManifestCase>
{
};

// A manifest that does not describe the file part by part fails the file; nothing is written.
TEST_P(BadManifestTest, FileFailsAndNothingIsWritten)
{
    const BadManifestCase& c = GetParam();
    // The right parts would be 100000, 100000 and 50000 bytes, numbered 1 to 3; the manifests
    // below depart from that.
    m_service.state().putObject(kBucket, "f1", patternBytes(250000), 100000);
    if (!c.manifest.empty())
    {
        serveManifest(c.manifest);
    }
    else
    {
        // The manifest's address itself is replaced here, with a file or an ftp URL, and must end
        // the same way as a bad manifest.
        fake_service::Fault fault;
        fault.setMembers = {{"multipartManifestUrl", Json::Value(c.url)}};
        m_service.setFault("GET", "/api/v2/bucket/bucket-1/file/f1/download", fault);
    }
    queue(details("f1", "file.bin"));

    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_ERRORED);
    EXPECT_FALSE(Poco::File(finalPath("file.bin")).exists());
    EXPECT_FALSE(Poco::File(finalPath("file.bin.dl")).exists());
    // No request for the object and no stored part: the manifest is refused before any of it is
    // used.
    EXPECT_TRUE(rangesFetched("f1").empty());
    EXPECT_TRUE(storedChannels("f1").empty());
}

namespace
{

std::string part(std::uint64_t size, std::uint32_t number)
{
    // The tag is no real checksum, which does not matter as these manifests have to fail before
    // any content is compared.
    return "{\"size\":" + std::to_string(size) + ",\"number\":" + std::to_string(number) + ",\"eTag\":\"e\"}";
}
std::string manifest(const std::vector<std::string>& parts)
{
    std::string list;
    for (const auto& p : parts)
        list += (list.empty() ? "" : ",") + p;
    return "{\"eTag\":\"whole\",\"parts\":[" + list + "]}";
}
std::string tooManyParts()
{
    // One part holds all 250000 bytes and 1000 empty ones follow, numbered without a gap. Sizes
    // and numbers are right, so only the count of 1001 can fail the file.
    std::vector<std::string> parts{part(250000, 1)};
    for (std::uint32_t n = 2; n <= 1001; ++n)
        parts.push_back(part(0, n));
    return manifest(parts);
}

} // namespace

// Most cases break one rule while the others hold. In SizeOverflow the sizes 18446744073709551615
// and 250001 add up to 250000 in 64 bits, exactly the size of the object, so a plain sum would
// accept them. SizesShort adds up to 240000 and SizesOver to 260000. FromZero shows that numbering
// has to start at 1.
INSTANTIATE_TEST_SUITE_P(
    Manifests, BadManifestTest,
    ::testing::Values(
        BadManifestCase{"DuplicateNumber", manifest({part(100000, 1), part(100000, 1), part(50000, 3)}), ""},
        BadManifestCase{"Gap", manifest({part(100000, 1), part(100000, 2), part(50000, 4)}), ""},
        BadManifestCase{"FromZero", manifest({part(100000, 0), part(100000, 1), part(50000, 2)}), ""},
        BadManifestCase{"SizesShort", manifest({part(100000, 1), part(100000, 2), part(40000, 3)}), ""},
        BadManifestCase{"SizesOver", manifest({part(100000, 1), part(100000, 2), part(60000, 3)}), ""},
        BadManifestCase{"SizeOverflow", manifest({part(18446744073709551615ULL, 1), part(250001, 2)}), ""},
        BadManifestCase{"MoreThan1000Parts", tooManyParts(), ""},
        BadManifestCase{"NumberAsText",
                        "{\"eTag\":\"w\",\"parts\":[{\"size\":250000,\"number\":\"1\",\"eTag\":\"e\"}]}", ""},
        BadManifestCase{"ErrorPage", "<Error><Code>NoSuchKey</Code></Error>", ""},
        BadManifestCase{"FileUrl", "", "file:///etc/passwd"},
        BadManifestCase{"FtpUrl", "", "ftp://127.0.0.1/manifest"}),
    [](const ::testing::TestParamInfo<BadManifestCase>& p) { return std::string(p.param.name); });

struct SkipCase
{
    const char* name;
    // Positive when the local file is newer than the service's.
    std::int64_t localMinusServiceSeconds;
    bool downloaded;
};

class SkipRuleTest : public DownloadFileTest, public ::testing::WithParamInterface<SkipCase>
{
};

// A local file as new as the service's (in whole seconds) is kept; an older one is replaced.
TEST_P(SkipRuleTest, ExistingFileIsKeptUnlessOlder)
{
    const SkipCase& c = GetParam();
    const std::string object = patternBytes(1000);
    m_service.state().putObject(kBucket, "f1", object);
    // These 10 bytes are kept in place of the object's 1000 when the date is new enough: the size
    // plays no part in the choice.
    bremmel_test::writeFile(finalPath("file.bin"), "local copy");
    setMtimeSeconds(finalPath("file.bin"), 1700000000 + c.localMinusServiceSeconds);
    auto d = details("f1", "file.bin");
    // The service's time is in milliseconds. Its last 999 are dropped, so a local file dated
    // 1700000000 counts as equally new; compared in milliseconds it would be older and be
    // replaced.
    d.modified = 1700000000999ULL;
    queue(d);

    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_COMPLETED);
    EXPECT_TRUE(bremmel_test::readFile(finalPath("file.bin")) == (c.downloaded ? object : "local copy"));
    EXPECT_EQ(rangesFetched("f1").size(), c.downloaded ? 1u : 0u);
}

// The cases meet at the limit: a difference of 0 keeps the local file and -1 already replaces it.
INSTANTIATE_TEST_SUITE_P(Ages, SkipRuleTest,
                         ::testing::Values(SkipCase{"SameSecond", 0, false}, SkipCase{"Newer", 5, false},
                                           SkipCase{"OneSecondOlder", -1, true}),
                         [](const ::testing::TestParamInfo<SkipCase>& p) { return std::string(p.param.name); });

// Channels that ask at once share one REST call and one URL; a forced request with the URL that was
// refused fetches a new one, with a URL already replaced it gets the current one.
TEST_F(DownloadFileTest, ConcurrentUrlRequestsMakeOneRestCall)
{
    m_service.state().putObject(kBucket, "f1", patternBytes(1000));
    queue(details("f1", "file.bin"));
    Poco::SharedPtr<CDownloadFile> file = m_group->popFileForTransfer();
    ASSERT_FALSE(file.isNull());
    // Popping this file made no request for its details, so the counts below belong to
    // refreshDownloadUrl alone.
    ASSERT_EQ(detailsCalls("f1"), 0u);

    fake_service::Fault slow;
    // The delay holds the first call open long enough for the other threads to ask meanwhile. It
    // applies once, so the forced request further down is not slowed.
    slow.delayMs = 500;
    slow.times = 1;
    m_service.setFault("GET", "/api/v2/bucket/bucket-1/file/f1/download", slow);
    std::vector<std::string> urls(4);
    // 99 is replaced by each thread's result, so a slot that was never written cannot pass for
    // success.
    std::vector<dt_error> results(4, 99);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < urls.size(); ++i)
        threads.emplace_back([&, i] { results[i] = file->refreshDownloadUrl(urls[i], false); });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(detailsCalls("f1"), 1u);
    for (std::size_t i = 0; i < urls.size(); ++i)
    {
        EXPECT_EQ(results[i], DT_SUCCESS);
        EXPECT_EQ(urls[i], urls[0]);
    }
    EXPECT_NE(urls[0].find("/objects/bucket-1/f1"), std::string::npos);

    // This is not the URL the file holds, so the file takes it as already replaced and answers
    // with its current one; the number of calls stays at 1.
    std::string stale = "http://127.0.0.1:1/old";
    EXPECT_EQ(file->refreshDownloadUrl(stale, true), DT_SUCCESS);
    EXPECT_EQ(stale, urls[0]);
    EXPECT_EQ(detailsCalls("f1"), 1u);
    // This is the current URL, so being refused means it is used up, and a second call has to be
    // made.
    std::string refused = urls[0];
    EXPECT_EQ(file->refreshDownloadUrl(refused, true), DT_SUCCESS);
    EXPECT_EQ(detailsCalls("f1"), 2u);
    // The time at which the URL expires is stored as well; the query answers 1 for a value above
    // zero.
    EXPECT_EQ(rawColumn("SELECT UrlExpires > 0 FROM DownloadFilesDictionary WHERE FileUid = 'f1'"),
              (std::vector<std::string>{"1"}));
}

// A download that fails, by transfer or by size, never touches the older file of that name.
TEST_F(DownloadFileTest, FailedDownloadLeavesOlderFinalFileInPlace)
{
    m_service.state().putObject(kBucket, "f1", patternBytes(1000));
    bremmel_test::writeFile(finalPath("file.bin"), "older copy");
    // Older than the service's date, or the local file would be kept and no download would be
    // tried.
    setMtimeSeconds(finalPath("file.bin"), 1600000000);
    fake_service::Fault broken;
    broken.status = 500;
    // Only the object's own address fails; the request for the details still works, so the error
    // comes during the transfer.
    m_service.setFault("GET", "/objects/bucket-1/f1", broken);
    queue(details("f1", "file.bin"));

    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_ERRORED);
    EXPECT_EQ(bremmel_test::readFile(finalPath("file.bin")), "older copy");
    EXPECT_EQ(mtimeSeconds(finalPath("file.bin")), 1600000000);
}

// The last part is in, but the temporary file is longer than the file: ERRORED with a cancel request,
// no rename, the older file stays.
TEST_F(DownloadFileTest, SizeMismatchGivesErroredWithoutRename)
{
    const std::string object = patternBytes(200000, 9);
    m_service.state().putObject(kBucket, "f1", object, 100000);
    // Without the manifest the group's part size applies, which cuts 200000 bytes into two parts
    // of 100000.
    removeManifestUrl("f1");
    bremmel_test::writeFile(finalPath("file.bin"), "older copy");
    setMtimeSeconds(finalPath("file.bin"), 1600000000);
    queue(details("f1", "file.bin"));
    Poco::SharedPtr<CDownloadFile> file = m_group->popFileForTransfer();
    ASSERT_FALSE(file.isNull());
    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    file->getChannelsToTransfer(channels);
    ASSERT_EQ(channels.size(), 2u);

    // The first part runs alone to its end, so the temporary file exists and one part is still
    // missing when the file is made longer.
    channels.front()->setMaxRetries(1);
    m_channels.push_back(channels.front());
    ASSERT_EQ(channels.front()->start(), 0);
    // The channel must have stopped before the size is changed, or it could still be writing to
    // the file.
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return !channels.front()->isStarted(); }));
    // Here truncate lengthens the file, to 5 bytes past its proper end. The second part writes
    // only up to byte 199999 and leaves them there.
    ASSERT_EQ(::truncate(finalPath("file.bin.dl").c_str(), 200005), 0);
    startChannels(*file);

    EXPECT_EQ(m_subscriber.waitForEnd("f1"), FS::FILE_STATUS_ERRORED);
    joinChannels();
    // A wrong size is reported without an error type, whereas a failed rename gives
    // FILE_ERROR_LOCAL_FILE.
    EXPECT_EQ(m_subscriber.last("f1").errorType, transfer_defs::FILE_ERROR_NONE);
    EXPECT_EQ(bremmel_test::readFile(finalPath("file.bin")), "older copy");
    // The temporary file is still there with its extra bytes, so it was neither renamed nor cut.
    EXPECT_EQ(Poco::File(finalPath("file.bin.dl")).getSize(), 200005u);
}

struct RestoreCase
{
    const char* name;
    std::size_t bytesOnDisk;      // of the temporary file
    std::uint64_t partsDoneBelow; // stored parts below this offset are recorded as done
    std::vector<std::string> ranges;
};

class RestoreTest : public DownloadFileTest, public ::testing::WithParamInterface<RestoreCase>
{
};

// After a restart only the parts not recorded as done are fetched; a temporary file that does not hold
// the parts recorded as done is started again and every part is fetched.
TEST_P(RestoreTest, OnlyMissingPartsAreFetched)
{
    const RestoreCase& c = GetParam();
    const std::string object = patternBytes(250000, 11);
    m_service.state().putObject(kBucket, "f1", object, 100000);
    queue(details("f1", "file.bin"));
    // Popping the file writes its part rows; no channel is started, so the state of an interrupted
    // download can be set up by hand.
    ASSERT_FALSE(m_group->popFileForTransfer().isNull());
    ASSERT_EQ(storedChannels("f1").size(), 3u);
    bremmel_test::writeFile(finalPath("file.bin.dl"), object.substr(0, c.bytesOnDisk));
    // 3 is the state of a done part. A limit of 200000 marks the parts at 0 and 100000 and leaves
    // the one at 200000 open.
    rawExec("UPDATE DownloadChannelsDictionary SET State = 3 WHERE Offset < " + std::to_string(c.partsDoneBelow));
    // The restored file looks for its earlier bytes under the name in this row, so it has to be
    // the file written above.
    rawExec("UPDATE DownloadFilesDictionary SET TmpFileName = '" + finalPath("file.bin.dl") + "'");

    restart();
    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_COMPLETED);
    EXPECT_TRUE(bremmel_test::readFile(finalPath("file.bin")) == object);
    EXPECT_EQ(rangesFetched("f1"), c.ranges);
}

// Two done parts need 200000 bytes on disk. With exactly that many only the last part is fetched.
// With 150000 the second part cannot be whole, and then even the first, whose bytes are there, is
// fetched again.
INSTANTIATE_TEST_SUITE_P(Restores, RestoreTest,
                         ::testing::Values(RestoreCase{"TwoOfThreeDone", 200000, 200000, {"bytes=200000-249999"}},
                                           RestoreCase{"TmpFileTooShort",
                                                       150000,
                                                       200000,
                                                       {"", "bytes=100000-199999", "bytes=200000-249999"}}),
                         [](const ::testing::TestParamInfo<RestoreCase>& p) { return std::string(p.param.name); });

// A restored file whose parts are all done is checked, moved to its name and dated, without a fetch.
TEST_F(DownloadFileTest, RestoredCompleteFileIsFinishedNotLeftInItsTemporaryFile)
{
    const std::string object = patternBytes(250000, 13);
    m_service.state().putObject(kBucket, "f1", object, 100000);
    queue(details("f1", "file.bin"));
    ASSERT_FALSE(m_group->popFileForTransfer().isNull());
    bremmel_test::writeFile(finalPath("file.bin.dl"), object);
    // Without a condition this marks all three parts as done, so no channel is left whose end
    // could finish the file.
    rawExec("UPDATE DownloadChannelsDictionary SET State = 3");

    restart();
    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_COMPLETED);
    EXPECT_TRUE(bremmel_test::readFile(finalPath("file.bin")) == object);
    EXPECT_FALSE(Poco::File(finalPath("file.bin.dl")).exists());
    EXPECT_EQ(mtimeSeconds(finalPath("file.bin")), 1700000000);
    // The bytes came from the temporary file alone.
    EXPECT_TRUE(rangesFetched("f1").empty());
}

// ... but one whose temporary file lost bytes fails, and its parts are forgotten so that a resume
// fetches the file again.
TEST_F(DownloadFileTest, RestoredCompleteFileOfWrongSizeFailsAndForgetsItsParts)
{
    const std::string object = patternBytes(250000, 13);
    m_service.state().putObject(kBucket, "f1", object, 100000);
    queue(details("f1", "file.bin"));
    ASSERT_FALSE(m_group->popFileForTransfer().isNull());
    // One byte short of the 250000 that the done parts promise.
    bremmel_test::writeFile(finalPath("file.bin.dl"), object.substr(0, 249999));
    rawExec("UPDATE DownloadChannelsDictionary SET State = 3");

    restart();
    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_ERRORED);
    EXPECT_FALSE(Poco::File(finalPath("file.bin")).exists());
    // If the rows stayed, a resume would find all parts done again, fetch nothing and fail in the
    // same way.
    EXPECT_TRUE(storedChannels("f1").empty());
}

struct TraversalCase
{
    const char* name;
    std::string path;
};

class TraversalTest : public DownloadFileTest, public ::testing::WithParamInterface<TraversalCase>
{
};

// A path from the service that does not lead strictly inside the group's folder fails the file;
// nothing is written or deleted outside.
TEST_P(TraversalTest, PathOutsideTheFolderFailsTheFile)
{
    const std::string outside = m_dir.path() + "/outside";
    Poco::File(outside).createDirectories();
    // Both "../outside/x" and "link/x" lead to this file, so a write or a delete that got out
    // would show here.
    bremmel_test::writeFile(outside + "/x", "keep");
    // As text "link/x" stays inside the folder; only following the link shows that it leads out.
    ASSERT_EQ(::symlink(outside.c_str(), (m_folder + "/link").c_str()), 0);
    m_service.state().putObject(kBucket, "f1", patternBytes(1000));

    // The file is made directly and not queued, so prepareForTransfer can be called alone and its
    // own answer checked.
    CDownloadFileFactory factory;
    Poco::SharedPtr<CDownloadFile> file = factory.create(m_executor, 0);
    auto d = details("f1", GetParam().path);
    std::string bucket = kBucket;
    std::string token = kToken;
    std::string folder = m_folder;
    // initialize accepts a path of this kind; the refusal comes from prepareForTransfer.
    ASSERT_EQ(file->initialize(bucket, token, folder, d, m_group.get(), 0), DT_SUCCESS);

    EXPECT_NE(file->prepareForTransfer(), DT_SUCCESS);
    EXPECT_TRUE(file->getTmpFilePath().empty());
    EXPECT_EQ(bremmel_test::readFile(outside + "/x"), "keep");
    std::vector<std::string> names;
    // Listing the folder also catches an extra entry, such as a temporary file next to "x".
    Poco::File(outside).list(names);
    EXPECT_EQ(names, std::vector<std::string>{"x"});
    // The file was given a bare pointer to the group, so it is shut down while the group still
    // exists.
    file->uninitialize();
}

// The empty path, "." and "a/.." lead to the group's folder itself. That is not outside, but a
// file cannot take the folder's place, so these fail too.
INSTANTIATE_TEST_SUITE_P(Paths, TraversalTest,
                         ::testing::Values(TraversalCase{"Empty", ""}, TraversalCase{"Dot", "."},
                                           TraversalCase{"DotDot", ".."}, TraversalCase{"DownAndUp", "a/.."},
                                           TraversalCase{"UpAndOut", "../outside/x"},
                                           TraversalCase{"Absolute", "/tmp/bremmel-abs"},
                                           TraversalCase{"LinkOut", "link/x"}),
                         [](const ::testing::TestParamInfo<TraversalCase>& p) { return std::string(p.param.name); });

// A stored temporary name that points outside the folder is refused as well.
TEST_F(DownloadFileTest, RestoredTemporaryPathOutsideTheFolderFailsTheFile)
{
    m_service.state().putObject(kBucket, "f1", patternBytes(250000), 100000);
    queue(details("f1", "file.bin"));
    ASSERT_FALSE(m_group->popFileForTransfer().isNull());
    const std::string outside = m_dir.path() + "/elsewhere.dl";
    // The file's own path stays a good one, so only the check of the stored temporary name can
    // fail it.
    rawExec("UPDATE DownloadFilesDictionary SET TmpFileName = '" + outside + "'");

    restart();
    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_ERRORED);
    EXPECT_FALSE(Poco::File(outside).exists());
}

// A canceled download loses its temporary file when it is released.
TEST_F(DownloadFileTest, CanceledDownloadLosesItsTemporaryFile)
{
    m_service.state().putObject(kBucket, "f1", patternBytes(250000), 100000);
    // The replies never come in time: each attempt ends by its receive limit, and the cancel ends the run.
    fake_service::Fault slow;
    // Far longer than the receive limit of 300 set below, so no attempt gets its reply.
    slow.delayMs = 20000;
    m_service.setFault("GET", "/objects/bucket-1/f1", slow);
    queue(details("f1", "file.bin"));
    Poco::SharedPtr<CDownloadFile> file = m_group->popFileForTransfer();
    ASSERT_FALSE(file.isNull());
    transfer_defs::TransferTimeouts timeouts;
    timeouts.receiveTimeout = 300;
    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    file->getChannelsToTransfer(channels);
    for (auto& channel : channels)
    {
        channel->setTimeouts(timeouts);
        // With this many attempts the channels are still trying when the cancel comes, and do not
        // end with an error of their own.
        channel->setMaxRetries(100);
        m_channels.push_back(channel);
        ASSERT_EQ(channel->start(), 0);
    }
    // The file exists before any byte has arrived. Without this check the last one would also pass
    // if it had never been created.
    ASSERT_TRUE(Poco::File(finalPath("file.bin.dl")).exists());
    // All channels are canceled before the file is released, since uninitialize removes the
    // temporary file of a canceled download.
    for (auto& channel : m_channels)
        channel->cancel();
    file->uninitialize();
    EXPECT_FALSE(Poco::File(finalPath("file.bin.dl")).exists());
}

// When the finished file cannot take its name, the entry of that name keeps its date: dating it with
// the service's time would make an older copy look current to the next download.
TEST_F(DownloadFileTest, FailedRenameLeavesTheEntryOfThatNameUndated)
{
    m_service.state().putObject(kBucket, "f1", patternBytes(1000));
    // A folder takes the final name: a file cannot be renamed over it, so the download succeeds up
    // to its last step.
    Poco::File(finalPath("file.bin")).createDirectories();
    bremmel_test::writeFile(finalPath("file.bin/inner"), "x");
    // Set after "inner" is written, because adding an entry gives the folder a new date. The old
    // date also keeps it from passing for a current copy, which would be skipped.
    setMtimeSeconds(finalPath("file.bin"), 1600000000);
    queue(details("f1", "file.bin"));

    EXPECT_EQ(runNext("f1"), FS::FILE_STATUS_ERRORED);
    EXPECT_EQ(m_subscriber.last("f1").errorType, transfer_defs::FILE_ERROR_LOCAL_FILE);
    EXPECT_EQ(mtimeSeconds(finalPath("file.bin")), 1600000000);
    EXPECT_EQ(bremmel_test::readFile(finalPath("file.bin/inner")), "x");
}
