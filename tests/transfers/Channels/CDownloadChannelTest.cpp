/*
 * Runs download channels against a local service or a scripted peer and checks what reaches the
 * file, the event recorder, the log and the channel table. A test sets the URL that the fake file
 * hands out, builds a channel for one byte range, starts it and waits for events before it looks
 * at results. The service plays a well-behaved server with signed URLs, while the scripted peer
 * sends exact bytes to provoke broken, misplaced or endless replies. Channels work in the
 * background, so checks made before the awaited event would race with the transfer.
 */
#include "bm-transfers/Channels/CDownloadChannel.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TlsTestCa.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Channels/ChannelTestSupport.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceExchange.h"
#include "tools/fake-service/ServiceState.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;
using channel_test::EventRecorder;
using channel_test::FakeDownloadFile;
using channel_test::patternBytes;

namespace
{

const char* const kObjectPath = "/objects/bucket-1/file-1";

class DownloadChannelTest : public channel_test::ChannelTest
{
protected:
    // The base fixture is set up first and torn down last, so the service runs only inside its
    // lifetime. The target file exists and is empty before a channel is built.
    void SetUp() override
    {
        ChannelTest::SetUp();
        m_service.start();
        m_path = localFile("download.dl");
        bremmel_test::writeFile(m_path, "");
    }
    void TearDown() override
    {
        m_service.stop();
        ChannelTest::TearDown();
    }

    std::string signedObjectUrl() const
    {
        return m_service.baseUrl() + kObjectPath + "?" + m_service.signQuery(kObjectPath);
    }
    // The file hands out this URL whenever it is asked.
    void giveUrl(const std::string& url)
    {
        // The URL is captured by copy because the callback is run later, when the caller's string
        // may be gone. The force flag is ignored, so a forced refresh yields the same URL again.
        m_file.refresh = [url](std::string& out, bool) {
            out = url;
            return DT_SUCCESS;
        };
    }

    // Each channel built here reports to m_events, even when a test attaches a recorder of its
    // own. The channel keeps a plain pointer to m_file, so it must not outlive the fixture. An
    // empty md5 means that no digest is given.
    Poco::SharedPtr<CDownloadChannel> channel(std::uint64_t offset, std::uint64_t size, const std::string& md5 = "",
                                              std::uint32_t retries = 3)
    {
        CTransferChannelBase::PartFileSpec part{m_path, offset, size};
        Poco::SharedPtr<CDownloadChannel> c(new CDownloadChannel(part, &m_file, 0, buffers(size + 1), true, md5));
        c->setMaxRetries(retries);
        m_events.attach(*c);
        return c;
    }
    // Runs the channel to its end; answers the end state.
    std::uint32_t runToEnd(CDownloadChannel& c)
    {
        EXPECT_EQ(c.start(), 0);
        EXPECT_TRUE(m_events.waitForEnd());
        // The end event may arrive before isStarted turns false; waiting out that gap keeps
        // callers from judging a channel that is still winding down.
        bremmel_test::waitUntil([&] { return !c.isStarted(); });
        return m_events.last().state;
    }
    std::vector<std::string> rowStates()
    {
        // Sorting by offset makes the result independent of the order in which parallel channels
        // wrote their rows.
        return rawColumn("SELECT State FROM DownloadChannelsDictionary ORDER BY Offset");
    }

    fake_service::FakeService m_service;
    FakeDownloadFile m_file;
    EventRecorder m_events;
    std::string m_path;
};

std::string head206(std::uint64_t first, std::uint64_t last, std::uint64_t total)
{
    // Both ends of a range are inclusive, hence the + 1: bytes 1200 to 1499 give a Content-Length
    // of 300.
    return "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(last - first + 1) +
           "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(total) + "\r\n\r\n";
}

} // namespace

TEST_F(DownloadChannelTest, PartsLandAtTheirOffsetsAndAreVerified)
{
    const std::string object = patternBytes(300000);
    m_service.state().putObject("bucket-1", "file-1", object);
    giveUrl(signedObjectUrl());

    const std::uint64_t partSize = 100000;
    std::vector<Poco::SharedPtr<CDownloadChannel>> parts;
    for (std::uint64_t i = 0; i < 3; ++i)
    {
        // Each digest covers its own part only, not the whole object; the second one is taken over
        // bytes 100000 to 199999.
        const std::string md5 = fake_service::ServiceState::md5Hex(object.substr(i * partSize, partSize));
        parts.push_back(channel(i * partSize, partSize, md5));
    }
    // All three are started before the first wait, so they write to the same file side by side.
    for (auto& p : parts)
        ASSERT_EQ(p->start(), 0);
    ASSERT_TRUE(m_events.waitForState(ITransferChannel::STATE_COMPLETED, 3));
    for (auto& p : parts)
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return !p->isStarted(); }));

    EXPECT_EQ(bremmel_test::readFile(m_path), object);
    EXPECT_EQ(m_events.net(), 300000);
    EXPECT_EQ(rowStates(), (std::vector<std::string>{"3", "3", "3"}));
    // The first part asks for no range; the others for exactly their bytes.
    std::vector<std::string> ranges;
    for (const auto& r : m_service.recorder().requestsTo(kObjectPath))
        ranges.push_back(r.header("Range"));
    // Parallel requests arrive in no fixed order. After sorting, the empty string of the request
    // without a Range header comes first.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-199999", "bytes=200000-299999"}));
    EXPECT_EQ(m_service.recorder().requestsTo(kObjectPath).front().header("Accept"), "*/*");
    // The signed query never reaches the log.
    EXPECT_EQ(logText().find("signature="), std::string::npos);
}

TEST_F(DownloadChannelTest, ResumedAttemptAsksOnlyForTheMissingBytes)
{
    const struct
    {
        // The second range starts at offset + firstBytes and ends at offset + size - 1. For the
        // first case that is 1000 + 200 = 1200 up to 1000 + 500 - 1 = 1499.
        std::uint64_t offset, size, firstBytes;
        const char* secondRange;
    } cases[] = {
        {1000, 500, 200, "Range: bytes=1200-1499\r\n"},
        {0, 1000, 100, "Range: bytes=100-999\r\n"},
    };
    for (const auto& c : cases)
    {
        const std::string object = patternBytes(2000, 3);
        const std::string part = object.substr(c.offset, c.size);
        ScriptedPeer peer;
        // The first answer breaks off after some bytes; the second brings the rest.
        const std::string firstHead = c.offset == 0 ? "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n"
                                                    : head206(c.offset, c.offset + c.size - 1, 2000);
        peer.onConnection(PeerScript().readHead().send(firstHead + part.substr(0, c.firstBytes)).close());
        peer.onConnection(
            PeerScript()
                .readHead()
                .send(head206(c.offset + c.firstBytes, c.offset + c.size - 1, 2000) + part.substr(c.firstBytes))
                .close());
        giveUrl(peer.url("/object"));
        bremmel_test::writeFile(m_path, "");
        EventRecorder events;
        auto ch = channel(c.offset, c.size);
        events.attach(*ch);
        EXPECT_EQ(runToEnd(*ch), ITransferChannel::STATE_COMPLETED) << c.offset;
        ASSERT_TRUE(peer.waitForFinished(2));
        const std::string first = peer.received(0);
        const std::string second = peer.received(1);
        // Compares two truth values: the header has to be missing when the part starts at byte 0
        // and present otherwise.
        EXPECT_EQ(first.find("Range:") == std::string::npos, c.offset == 0) << first;
        EXPECT_NE(second.find(c.secondRange), std::string::npos) << second;
        // Compared from the offset on, because nothing before it was downloaded: in the first case
        // the file's first 1000 bytes are only a gap.
        EXPECT_EQ(bremmel_test::readFile(m_path).substr(c.offset), part);
        m_events.detach(*ch);
    }
}

TEST_F(DownloadChannelTest, WholePartFromByteZeroTakesOnlyThePartsBytesOfALongerBody)
{
    const std::string object = patternBytes(5000, 4);
    ScriptedPeer peer;
    // The peer keeps the connection open after sending 5000 bytes, so the channel must finish on
    // its own count of 1000 and cannot rely on a close.
    peer.onConnection(
        PeerScript().readHead().send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + object).holdOpen());
    giveUrl(peer.url("/object"));
    auto ch = channel(0, 1000);
    EXPECT_EQ(runToEnd(*ch), ITransferChannel::STATE_COMPLETED);
    EXPECT_EQ(bremmel_test::readFile(m_path), object.substr(0, 1000));
    EXPECT_EQ(peer.received(0).find("Range:"), std::string::npos);
}

TEST_F(DownloadChannelTest, ReplyThatIsNotExactlyTheRangeAskedForIsNeverWritten)
{
    const std::string object = patternBytes(1500, 5);
    const std::string part = object.substr(1000, 500);
    // Several replies are right in all but one point. "Other range" has the proper status and 500
    // bytes but starts at 0 instead of 1000, so only Content-Range gives it away. The chunked
    // reply names the right range and carries the right bytes (1f4 is hexadecimal for 500), and
    // the 404 body is 500 bytes long, so a check of the length alone would accept it.
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"whole object for a range", "HTTP/1.1 200 OK\r\nContent-Length: 1500\r\n\r\n" + object},
        {"other range", head206(0, 499, 1500) + object.substr(0, 500)},
        {"no Content-Range", "HTTP/1.1 206 Partial Content\r\nContent-Length: 500\r\n\r\n" + part},
        {"chunked coding", "HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes "
                           "1000-1499/1500\r\n\r\n1f4\r\n" +
                               part + "\r\n0\r\n\r\n"},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\n"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 500\r\n\r\n" + std::string(500, 'e')},
    };
    for (const auto& c : cases)
    {
        ScriptedPeer peer;
        peer.onConnection(PeerScript().readHead().send(c.reply).close());
        giveUrl(peer.url("/object"));
        // The file already reaches the end of the range (1000 + 500), so a reply written by
        // mistake would replace filler and show up in the comparison.
        const std::string before(1500, 'z');
        bremmel_test::writeFile(m_path, before);
        EventRecorder events;
        // One attempt, because the peer is scripted for a single connection and the first bad
        // reply has to decide the outcome.
        auto ch = channel(1000, 500, "", 1);
        events.attach(*ch);
        ASSERT_EQ(ch->start(), 0);
        ASSERT_TRUE(events.waitForEnd()) << c.name;
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR) << c.name;
        EXPECT_EQ(events.last().errorType, transfer_defs::FILE_ERROR_CONNECTION) << c.name;
        EXPECT_EQ(bremmel_test::readFile(m_path), before) << c.name;
        EXPECT_EQ(events.net(), 0) << c.name;
        m_events.detach(*ch);
    }
}

TEST_F(DownloadChannelTest, RedirectIsFollowedAndARefusedUrlIsRefreshedWithoutCountingAttempts)
{
    const std::string object = patternBytes(4000, 6);
    m_service.state().putObject("bucket-1", "file-1", object);
    const std::string target = signedObjectUrl();
    // Relative and absolute locations, each with a redirect status of its own.
    m_service.routes().add("GET", "/moved-absolute",
                           [target](fake_service::ServiceRequest&, fake_service::ServiceReply& reply) {
                               reply.setBytes(307, "");
                               reply.headers.emplace_back("Location", target);
                           });
    const std::string relative = std::string(kObjectPath) + "?" + m_service.signQuery(kObjectPath);
    m_service.routes().add("GET", "/moved-relative",
                           [relative](fake_service::ServiceRequest&, fake_service::ServiceReply& reply) {
                               reply.setBytes(302, "");
                               reply.headers.emplace_back("Location", relative);
                           });

    // First URL: refused (403); the forced refresh gives a redirect, which leads to a second redirect.
    m_file.refresh = [&](std::string& url, bool force) {
        // The force flag selects the stage. The plain call leads to /refused, the 403 brings the
        // forced call and /moved-absolute, and the 307 from there leads to the signed object URL.
        url = force ? m_service.baseUrl() + "/moved-absolute" : m_service.baseUrl() + "/refused";
        return DT_SUCCESS;
    };
    m_service.routes().add("GET", "/refused", [](fake_service::ServiceRequest&, fake_service::ServiceReply& reply) {
        reply.setBytes(403, "");
    });
    auto ch = channel(1000, 3000, fake_service::ServiceState::md5Hex(object.substr(1000)), 1);
    // With one attempt allowed, only uncounted retries can bring the part home.
    EXPECT_EQ(runToEnd(*ch), ITransferChannel::STATE_COMPLETED) << logText();
    // One call of each kind: following the redirect takes its URL from the Location header and
    // does not ask the file again.
    EXPECT_EQ(m_file.plainCalls, 1);
    EXPECT_EQ(m_file.forcedCalls, 1);
    EXPECT_EQ(bremmel_test::readFile(m_path).substr(1000), object.substr(1000));
    // The line break directly after the path proves that the query was cut off before the URL was
    // logged.
    EXPECT_NE(logText().find("Redirected to URL: " + m_service.baseUrl() + kObjectPath + "\n"), std::string::npos);
    EXPECT_EQ(logText().find("signature="), std::string::npos);

    // The relative form resolves against the current URL.
    bremmel_test::writeFile(m_path, "");
    giveUrl(m_service.baseUrl() + "/moved-relative");
    EventRecorder events;
    auto second = channel(0, 4000, "", 1);
    events.attach(*second);
    ASSERT_EQ(second->start(), 0);
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.last().state, ITransferChannel::STATE_COMPLETED);
    EXPECT_EQ(bremmel_test::readFile(m_path), object);
}

TEST_F(DownloadChannelTest, EndlessRefusalsAndRedirectsEndTheChannel)
{
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"refused every time", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
        {"redirected to itself", "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases)
    {
        ScriptedPeer peer;
        // Every connection gets the same answer, and giveUrl repeats the same URL on a forced
        // refresh, so no retry can succeed and only the limits end the channel.
        peer.onFurtherConnections(PeerScript().readHead().send(c.reply).close());
        giveUrl(peer.url("/again"));
        EventRecorder events;
        auto ch = channel(0, 100, "", 2);
        events.attach(*ch);
        ASSERT_EQ(ch->start(), 0);
        ASSERT_TRUE(events.waitForEnd(60000)) << c.name;
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR) << c.name;
        // Two counted attempts, each after a bounded run of uncounted retries.
        EXPECT_LE(peer.connectionCount(), 2 * (CTransferChannelBase::kMaxUncountedRetries + 1)) << c.name;
        m_events.detach(*ch);
    }
}

TEST_F(DownloadChannelTest, RedirectThatLeavesHttpOrDowngradesHttpsIsRefused)
{
    ScriptedPeer plain;
    // This peer would deliver a complete, valid part of 10 bytes. Following the downgrade would
    // therefore end in success, which makes the error state and the zero connections below
    // meaningful.
    plain.onFurtherConnections(PeerScript().readHead().send(head206(0, 9, 10) + "0123456789").close());

    bremmel_test::TlsTestCa ca;
    const auto server = ca.issue("peer", {"IP:127.0.0.1"});
    ScriptedPeer::Options options;
    options.certFile = server.certFile;
    options.keyFile = server.keyFile;
    // The https peer's certificate comes from this test CA. Without it the first case could fail
    // in the handshake and never reach the redirect.
    CBmTransfersGlobalConfig::getInstance()->setCaFile(ca.caFile());

    const struct
    {
        const char* name;
        std::string location;
        bool https;
    } cases[] = {
        {"https to http", plain.url("/object"), true},
        {"file scheme", "file:///etc/passwd", false},
        {"no host", "http:///object", false},
    };
    for (const auto& c : cases)
    {
        ScriptedPeer first = c.https ? ScriptedPeer(options) : ScriptedPeer();
        first.onConnection(
            PeerScript().readHead().send("HTTP/1.1 302 Found\r\nLocation: " + c.location + "\r\n\r\n").close());
        giveUrl(first.url("/start"));
        EventRecorder events;
        auto ch = channel(0, 10, "", 1);
        events.attach(*ch);
        ASSERT_EQ(ch->start(), 0);
        ASSERT_TRUE(events.waitForEnd()) << c.name;
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR) << c.name;
        EXPECT_EQ(first.connectionCount(), 1u) << c.name;
        // The error state alone could come from some other connection failure; the log line ties
        // it to the refused redirect.
        EXPECT_NE(logText().find("Download channel: redirect refused"), std::string::npos) << c.name;
        CLogger::uninitialize(); // a fresh log for the next case
        // If the file stayed, the refusal line of the previous case would satisfy the log check of
        // the next one.
        std::remove((appDir() + "/bm_transfers.log").c_str());
        m_events.detach(*ch);
    }
    EXPECT_EQ(plain.connectionCount(), 0u);
    // The configuration is one shared instance, so the setting would otherwise carry over into
    // later tests.
    CBmTransfersGlobalConfig::getInstance()->setCaFile("");
}

TEST_F(DownloadChannelTest, HeadWithBodyBytesIsServedFromTheSurplusFirst)
{
    // Head and 300 body bytes in one segment, the rest later: nothing lost, nothing read twice.
    const std::string object = patternBytes(1000, 7);
    ScriptedPeer peer;
    // 300 bytes come with the head and 700 after the pause. A channel that dropped the surplus
    // would still be waiting for 300 bytes when the peer closes, and one that used it twice would
    // write a wrong file.
    peer.onConnection(PeerScript()
                          .readHead()
                          .send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + object.substr(0, 300))
                          .pause(100)
                          .send(object.substr(300))
                          .close());
    giveUrl(peer.url("/object"));
    auto ch = channel(0, 1000);
    EXPECT_EQ(runToEnd(*ch), ITransferChannel::STATE_COMPLETED);
    EXPECT_EQ(bremmel_test::readFile(m_path), object);
}

TEST_F(DownloadChannelTest, PausedPartContinuesAtItsByteAndIsVerifiedWhole)
{
    const std::string object = patternBytes(96 * 1024, 8);
    m_service.state().putObject("bucket-1", "file-1", object);
    giveUrl(signedObjectUrl());
    auto ch = channel(0, object.size(), fake_service::ServiceState::md5Hex(object), 1);
    // 96 KiB at 32 KiB per second take about three seconds, which leaves time to pause in the
    // middle of the part.
    ch->setMaxTransferSpeed(32 * 1024);
    ASSERT_EQ(ch->start(), 0);
    ASSERT_TRUE(m_events.waitForProgress(1));
    ch->pause();
    ASSERT_TRUE(m_events.waitForState(ITransferChannel::STATE_PAUSED));
    EXPECT_EQ(rowStates(), std::vector<std::string>{"4"});
    // Read only after the paused state was reported, so that the number is final and can serve as
    // the start of the expected second range.
    const long long atPause = m_events.net();
    EXPECT_GT(atPause, 0);
    // The limit is lifted before resuming, so the rest of the part does not slow the test down.
    ch->setMaxTransferSpeed(0);
    ch->resume();
    ASSERT_TRUE(m_events.waitForEnd());
    // The digest covers the bytes written before the pause too: one attempt suffices.
    EXPECT_EQ(m_events.last().state, ITransferChannel::STATE_COMPLETED) << logText();
    EXPECT_EQ(bremmel_test::readFile(m_path), object);
    // No progress was withdrawn, so the bytes from before the pause were kept and not fetched
    // again.
    EXPECT_EQ(m_events.takeBacks(), 0);
    const auto requests = m_service.recorder().requestsTo(kObjectPath);
    ASSERT_EQ(requests.size(), 2u);
    // The object has 98304 bytes; a pause after 40000 of them would have to give
    // bytes=40000-98303.
    EXPECT_EQ(requests[1].header("Range"),
              "bytes=" + std::to_string(atPause) + "-" + std::to_string(object.size() - 1));
    // Running, paused, running again, completed: the pause shows up as a state of its own and not
    // as an end followed by a new start.
    EXPECT_EQ(m_events.stateValues(), (std::vector<std::uint32_t>{1, 4, 1, 3}));
}

TEST_F(DownloadChannelTest, DigestMismatchFailsAndAPartWithoutDigestIsNotChecked)
{
    const std::string object = patternBytes(2000, 9);
    m_service.state().putObject("bucket-1", "file-1", object);
    giveUrl(signedObjectUrl());
    // The digest belongs to other content, so both allowed attempts receive all 2000 bytes and
    // still fail. That gives two requests.
    auto wrong = channel(0, 2000, fake_service::ServiceState::md5Hex("other bytes"), 2);
    EXPECT_EQ(runToEnd(*wrong), ITransferChannel::STATE_ERROR);
    EXPECT_EQ(m_events.last().errorType, transfer_defs::FILE_ERROR_TRANSFER_FAILED);
    // Progress counted during a failed attempt is taken back, so the balance ends at 0 and not at
    // 2000 or 4000.
    EXPECT_EQ(m_events.net(), 0);
    EXPECT_EQ(m_service.recorder().requestsTo(kObjectPath).size(), 2u);
    EXPECT_NE(logText().find("Channel MD5 validation failed"), std::string::npos);
    m_events.detach(*wrong);

    EventRecorder events;
    auto unchecked = channel(0, 2000);
    events.attach(*unchecked);
    ASSERT_EQ(unchecked->start(), 0);
    ASSERT_TRUE(events.waitForEnd());
    EXPECT_EQ(events.last().state, ITransferChannel::STATE_COMPLETED);
}

// A part that started without a checksum moves without a digest; a checksum that arrives meanwhile
// is still checked before the part counts as completed.
TEST_F(DownloadChannelTest, ChecksumGivenWhileThePartMovesIsCheckedBeforeItCompletes)
{
    const std::string object = patternBytes(1000000, 10);
    m_service.state().putObject("bucket-1", "file-1", object);
    giveUrl(signedObjectUrl());
    auto ch = channel(0, object.size(), "", 2);
    // Slow enough that the checksum surely comes before the attempt's last byte.
    ch->setMaxTransferSpeed(10000);
    ASSERT_EQ(ch->start(), 0);
    ASSERT_TRUE(m_events.waitForProgress(1));
    ch->setMd5Checksum(fake_service::ServiceState::md5Hex(object));
    // Lifted only after the checksum is set; in the other order the part could finish before there
    // is anything to check.
    ch->setMaxTransferSpeed(0);
    ASSERT_TRUE(m_events.waitForEnd());
    EXPECT_EQ(m_events.last().state, ITransferChannel::STATE_COMPLETED) << logText();
    EXPECT_EQ(bremmel_test::readFile(m_path), object);
    EXPECT_EQ(m_events.net(), static_cast<long long>(object.size()));
    EXPECT_NE(logText().find("Channel MD5 checksum validated successfully"), std::string::npos);
}

TEST_F(DownloadChannelTest, ChannelWithoutUsableParentOrUrlEndsAsAPreparationFailure)
{
    const struct
    {
        const char* name;
        // The first case lets the URL refresh succeed, so its failure can only come from the
        // parent; the second keeps the parent and fails the refresh.
        bool uploadParent;
        dt_error refresh;
    } cases[] = {
        {"parent set to an upload file", true, DT_SUCCESS},
        {"no URL to be had", false, DT_ERR_HTTP_REFUSED},
    };
    for (const auto& c : cases)
    {
        channel_test::FakeUploadFile upload;
        m_file.refresh = [&](std::string&, bool) { return c.refresh; };
        EventRecorder events;
        auto ch = channel(0, 10, "", 1);
        events.attach(*ch);
        if (c.uploadParent)
        {
            ch->setParent(&upload);
            EXPECT_EQ(ch->getParent(), nullptr) << c.name;
        }
        // The start itself succeeds in both cases; the failure arrives later as an event and must
        // be waited for.
        ASSERT_EQ(ch->start(), 0);
        ASSERT_TRUE(events.waitForEnd()) << c.name;
        EXPECT_EQ(events.last().state, ITransferChannel::STATE_ERROR) << c.name;
        EXPECT_EQ(events.last().errorType, transfer_defs::FILE_ERROR_PREPARE_FAILED) << c.name;
        m_events.detach(*ch);
    }

    // No local path: refused on the caller's thread with {2, 0}.
    EventRecorder events;
    Poco::SharedPtr<CDownloadChannel> noPath(
        new CDownloadChannel(CTransferChannelBase::PartFileSpec{"", 0, 10}, &m_file, 0, buffers(10), false, ""));
    events.attach(*noPath);
    // Unlike the cases above, the refusal shows in the return value, and its event is already
    // recorded when start returns, so no wait is needed.
    EXPECT_EQ(noPath->start(), 1);
    EXPECT_FALSE(noPath->isStarted());
    EXPECT_EQ(events.stateValues(), std::vector<std::uint32_t>{2});
}
