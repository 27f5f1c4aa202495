/*
 * Runs real upload channels against two kinds of server: a fake service that stores the parts it
 * receives, and a scripted peer that replays exact response heads. A channel sends its request
 * head, waits for a 100 Continue, sends the body, and then accepts the part only if the ETag of
 * the final answer is the quoted lowercase MD5 digest. Tests build a channel with channel(), start
 * it, and judge it by the recorded state events, net progress, database rows and log. A failed or
 * paused attempt takes its progress back, and the next one starts the part over.
 */
#include "bm-transfers/Channels/CUploadChannel.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Channels/ChannelTestSupport.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/ServiceState.h"

#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;
using channel_test::EventRecorder;
using channel_test::FakeUploadFile;
using channel_test::Headers;
using channel_test::patternBytes;

namespace
{

const Headers kSignedHeaders{{"Content-Type", "application/octet-stream"}};

std::string md5Of(const std::string& bytes)
{
    return fake_service::ServiceState::md5Hex(bytes);
}

// eTagLine brings its own line break or is empty, which leaves the header out altogether. The zero
// length tells the channel that no response body follows.
std::string finalHead(const std::string& eTagLine)
{
    return "HTTP/1.1 200 OK\r\n" + eTagLine + "Content-Length: 0\r\n\r\n";
}

const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class UploadChannelTest : public channel_test::ChannelTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the service runs only inside its
        // span.
        ChannelTest::SetUp();
        m_service.start();
        m_path = localFile("upload.bin");
    }
    void TearDown() override
    {
        m_service.stop();
        ChannelTest::TearDown();
    }

    // A multi-part upload of the double with parts of these sizes; answers the part URLs.
    std::vector<std::string> openUpload(const std::vector<std::uint64_t>& sizes)
    {
        std::vector<std::string> urls;
        m_service.state().modify([&](fake_service::ServiceState::Data& data) {
            // Parts are numbered from 1 here and in the paths below; both must agree, since the
            // path is how a request names its part.
            fake_service::MultipartUpload& upload = data.uploads["up-1"];
            upload.uploadId = "up-1";
            upload.bucketId = "bucket-1";
            upload.fileId = "file-1";
            for (std::uint32_t i = 0; i < sizes.size(); ++i)
            {
                fake_service::UploadPart part;
                part.number = i + 1;
                part.size = sizes[i];
                upload.parts[i + 1] = part;
            }
        });
        for (std::size_t i = 0; i < sizes.size(); ++i)
        {
            const std::string path = "/parts/up-1/" + std::to_string(i + 1);
            urls.push_back(m_service.baseUrl() + path + "?" + m_service.signQuery(path));
        }
        return urls;
    }

    // Builds a channel that is ready but not started, with an attempt limit of 1 unless a test
    // asks for more. Without a recorder it reports to m_events. Nothing detaches the recorder, so
    // one declared in a test must come before the channel and thus be destroyed after it.
    Poco::SharedPtr<CUploadChannel> channel(std::string url, std::uint64_t offset, std::uint64_t size,
                                            Headers headers = kSignedHeaders, std::uint32_t retries = 1,
                                            EventRecorder* events = nullptr)
    {
        Poco::SharedPtr<CUploadChannel> c(new CUploadChannel(std::move(url),
                                                             CTransferChannelBase::PartFileSpec{m_path, offset, size},
                                                             std::move(headers), &m_file, 0, buffers(size + 1), true));
        c->setMaxRetries(retries);
        transfer_defs::TransferTimeouts timeouts;
        // Bounded waits let a test with a silent peer fail instead of hanging.
        timeouts.receiveTimeout = 5000;
        timeouts.sendTimeout = 5000;
        c->setTimeouts(timeouts);
        (events ? *events : m_events).attach(*c);
        return c;
    }
    // The end event is sent from the channel's thread before that thread has finished, so
    // isStarted() is awaited as well; only then are rows and requests settled. EXPECT is used
    // because ASSERT needs a function returning void.
    ITransferChannel::StateEventData runToEnd(CUploadChannel& c, EventRecorder& events)
    {
        EXPECT_EQ(c.start(), 0);
        EXPECT_TRUE(events.waitForEnd());
        EXPECT_TRUE(bremmel_test::waitUntil([&] { return !c.isStarted(); }));
        return events.last();
    }
    std::vector<std::string> rowStates()
    {
        // Sorted by offset so that the states come in part order, whichever row was written first.
        return rawColumn("SELECT State FROM ChannelsDictionary ORDER BY LocalOffset");
    }

    fake_service::FakeService m_service;
    FakeUploadFile m_file;
    EventRecorder m_events;
    std::string m_path;
};

} // namespace

TEST_F(UploadChannelTest, PartsGoUpAfterContinueAndAreAcceptedByTheirDigest)
{
    const std::string bytes = patternBytes(250000, 11);
    bremmel_test::writeFile(m_path, bytes);
    const std::vector<std::uint64_t> sizes{100000, 100000, 50000};
    const auto urls = openUpload(sizes);
    std::vector<Poco::SharedPtr<CUploadChannel>> parts;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        // Offsets run 0, 100000, 200000, so the three channels read adjoining slices of one file.
        parts.push_back(channel(urls[i], offset, sizes[i], kSignedHeaders, 3));
        offset += sizes[i];
    }
    // All are started before the first wait, so the parts go up side by side and share one
    // recorder.
    for (auto& p : parts)
        ASSERT_EQ(p->start(), 0);
    ASSERT_TRUE(m_events.waitForState(ITransferChannel::STATE_COMPLETED, 3)) << logText();
    for (auto& p : parts)
        ASSERT_TRUE(bremmel_test::waitUntil([&] { return !p->isStarted(); }));

    const auto upload = m_service.state().upload("up-1");
    ASSERT_TRUE(upload.has_value());
    offset = 0;
    for (std::uint32_t n = 1; n <= 3; ++n)
    {
        const auto& part = upload->parts.at(n);
        EXPECT_TRUE(part.received);
        EXPECT_EQ(part.bytes, bytes.substr(offset, sizes[n - 1])) << n;
        offset += sizes[n - 1];
    }
    for (const auto& r : m_service.recorder().requests())
    {
        EXPECT_EQ(r.method, "PUT");
        EXPECT_EQ(r.header("Expect"), "100-continue");
        EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    }
    // Sum over the three channels, and 3 is the completed state in the rows.
    EXPECT_EQ(m_events.net(), 250000);
    EXPECT_EQ(rowStates(), (std::vector<std::string>{"3", "3", "3"}));
    // The part URLs carry a signature in their query, which must stay out of the log.
    EXPECT_EQ(logText().find("signature="), std::string::npos);
}

TEST_F(UploadChannelTest, OnlyTheQuotedLowercaseDigestIsAccepted)
{
    const std::string bytes = patternBytes(3000, 12);
    bremmel_test::writeFile(m_path, bytes);
    std::string upper = md5Of(bytes);
    // The cast keeps toupper() defined for chars that are negative.
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Only the first row matches in both form and value; the others break the quoting, the case,
    // the presence or the digest itself.
    const struct
    {
        const char* name;
        std::string eTagLine;
        std::uint32_t state;
    } cases[] = {
        {"quoted lowercase", "ETag: \"" + md5Of(bytes) + "\"\r\n", ITransferChannel::STATE_COMPLETED},
        {"unquoted", "ETag: " + md5Of(bytes) + "\r\n", ITransferChannel::STATE_ERROR},
        {"upper case", "ETag: \"" + upper + "\"\r\n", ITransferChannel::STATE_ERROR},
        {"missing", "", ITransferChannel::STATE_ERROR},
        {"empty", "ETag: \r\n", ITransferChannel::STATE_ERROR},
        {"other bytes", "ETag: \"" + md5Of("other") + "\"\r\n", ITransferChannel::STATE_ERROR},
    };
    for (const auto& c : cases)
    {
        ScriptedPeer peer;
        peer.onConnection(PeerScript().readHead().send(kContinue).readBody().send(finalHead(c.eTagLine)).close());
        EventRecorder events;
        auto ch = channel(peer.url("/part"), 0, bytes.size(), kSignedHeaders, 1, &events);
        const auto end = runToEnd(*ch, events);
        EXPECT_EQ(end.state, c.state) << c.name;
        if (c.state == ITransferChannel::STATE_ERROR)
        {
            EXPECT_EQ(end.errorType, transfer_defs::FILE_ERROR_TRANSFER_FAILED) << c.name;
        }
        // A rejected digest comes after the 3000 bytes went out, so their progress is taken back
        // to 0.
        EXPECT_EQ(events.net(), c.state == ITransferChannel::STATE_COMPLETED ? 3000 : 0) << c.name;
    }
}

TEST_F(UploadChannelTest, RefusedInterimSendsNoBodyWhileAFinalRefusalFailsTheAttempt)
{
    const std::string bytes = patternBytes(2000, 13);
    bremmel_test::writeFile(m_path, bytes);
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

    ScriptedPeer interim;
    // The refusal arrives where 100 Continue was due: the body stays unsent and the failure counts
    // as a connection error.
    interim.onConnection(PeerScript().readHead().send(notFound).close());
    EventRecorder first;
    auto a = channel(interim.url("/part"), 0, bytes.size(), kSignedHeaders, 1, &first);
    const auto endA = runToEnd(*a, first);
    EXPECT_EQ(endA.state, ITransferChannel::STATE_ERROR);
    EXPECT_EQ(endA.errorType, transfer_defs::FILE_ERROR_CONNECTION);
    ASSERT_TRUE(interim.waitForFinished(1));
    const std::string sent = interim.received(0);
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), ""); // no body byte went out
    EXPECT_NE(logText().find("Received unexpected HTTP response, request body will not be sent"), std::string::npos);

    ScriptedPeer late;
    // Here the body has gone out before the 404, so the same status becomes a failed transfer.
    late.onConnection(PeerScript().readHead().send(kContinue).readBody().send(notFound).close());
    EventRecorder second;
    auto b = channel(late.url("/part"), 0, bytes.size(), kSignedHeaders, 1, &second);
    const auto endB = runToEnd(*b, second);
    EXPECT_EQ(endB.state, ITransferChannel::STATE_ERROR);
    EXPECT_EQ(endB.errorType, transfer_defs::FILE_ERROR_TRANSFER_FAILED);
    EXPECT_NE(logText().find("Error happened during file upload! Http status: 404"), std::string::npos);
}

TEST_F(UploadChannelTest, ContinueAndFinalHeadInOneSegmentAreBothHonoured)
{
    const std::string bytes = patternBytes(4000, 14);
    bremmel_test::writeFile(m_path, bytes);
    ScriptedPeer peer;
    // Both heads are sent before the body is read and may arrive in one read. The channel has to
    // keep the second for after the body; dropping it would leave it waiting, as the peer sends
    // nothing more and holds the connection open.
    peer.onConnection(PeerScript()
                          .readHead()
                          .send(kContinue + finalHead("ETag: \"" + md5Of(bytes) + "\"\r\n"))
                          .readBody()
                          .holdOpen());
    auto ch = channel(peer.url("/part"), 0, bytes.size());
    EXPECT_EQ(runToEnd(*ch, m_events).state, ITransferChannel::STATE_COMPLETED) << logText();
}

TEST_F(UploadChannelTest, EmptyPartAnsweredAtOnceCompletesWithoutWaitingForAnotherHead)
{
    bremmel_test::writeFile(m_path, "");
    ScriptedPeer peer;
    // With no body to send, a final 200 in place of 100 Continue is the answer itself. The peer
    // stays open and silent, so waiting for a second head would end in a timeout.
    peer.onConnection(PeerScript().readHead().send(finalHead("ETag: \"" + md5Of("") + "\"\r\n")).holdOpen());
    auto ch = channel(peer.url("/part"), 0, 0);
    EXPECT_EQ(runToEnd(*ch, m_events).state, ITransferChannel::STATE_COMPLETED) << logText();
}

TEST_F(UploadChannelTest, FailingAttemptsRestartThePartAndTakeBackTheirProgress)
{
    const std::string bytes = patternBytes(5000, 15);
    bremmel_test::writeFile(m_path, bytes);
    ScriptedPeer peer;
    // One script per attempt allowed, each with an ETag that cannot match.
    for (int i = 0; i < 3; ++i)
        peer.onConnection(
            PeerScript().readHead().send(kContinue).readBody().send(finalHead("ETag: \"bad\"\r\n")).close());
    auto ch = channel(peer.url("/part"), 0, bytes.size(), kSignedHeaders, 3);
    const auto end = runToEnd(*ch, m_events);
    EXPECT_EQ(end.state, ITransferChannel::STATE_ERROR);
    EXPECT_EQ(end.errorType, transfer_defs::FILE_ERROR_TRANSFER_FAILED);
    ASSERT_TRUE(peer.waitForFinished(3));
    EXPECT_EQ(peer.connectionCount(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        const std::string sent = peer.received(i);
        EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), bytes) << i; // each attempt sends the whole part
    }
    // Each attempt adds 5000 and takes 5000 back. The peak of 5000 rather than 15000 shows that a
    // retry starts only after the take-back.
    EXPECT_EQ(m_events.net(), 0);
    EXPECT_EQ(m_events.peak(), 5000);
    EXPECT_EQ(m_events.takeBacks(), 3);
    EXPECT_EQ(rowStates(), std::vector<std::string>{"2"});
}

TEST_F(UploadChannelTest, PauseRestartsThePartAfterTakingBackItsProgress)
{
    const std::string bytes = patternBytes(128 * 1024, 16);
    bremmel_test::writeFile(m_path, bytes);
    const auto urls = openUpload({bytes.size()});
    auto ch = channel(urls[0], 0, bytes.size());
    // 128 KiB at 32 KiB a second takes several windows, which leaves time to pause in the middle
    // of the body.
    ch->setMaxTransferSpeed(32 * 1024);
    ASSERT_EQ(ch->start(), 0);
    ASSERT_TRUE(m_events.waitForProgress(1));
    ch->pause();
    ASSERT_TRUE(m_events.waitForState(ITransferChannel::STATE_PAUSED));
    EXPECT_EQ(rowStates(), std::vector<std::string>{"4"});
    EXPECT_EQ(m_events.net(), 0);
    EXPECT_GE(m_events.takeBacks(), 1);
    ch->setMaxTransferSpeed(0);
    ch->resume();
    ASSERT_TRUE(m_events.waitForEnd());
    EXPECT_EQ(m_events.stateValues(), (std::vector<std::uint32_t>{1, 4, 1, 3}));
    // The full size again, not less: after the resume the part goes up from its first byte. The
    // attempt limit is 1, so the pause itself is not counted as an attempt.
    EXPECT_EQ(m_events.net(), static_cast<long long>(bytes.size()));
    EXPECT_EQ(m_service.state().upload("up-1")->parts.at(1).bytes, bytes);
}

TEST_F(UploadChannelTest, SinglePartDetailsComeFromTheFileAndItsDigestIsTheOneCompared)
{
    const std::string bytes = patternBytes(3000, 17);
    bremmel_test::writeFile(m_path, bytes);
    ScriptedPeer peer;
    // The service's ETag is the digest the file supplied (here deliberately not that of the bytes): it is
    // what the channel compares, without digesting the body itself.
    const std::string supplied = md5Of("the file's own digest");
    peer.onConnection(
        PeerScript().readHead().send(kContinue).readBody().send(finalHead("ETag: \"" + supplied + "\"\r\n")).close());
    // Called because the channel gets an empty URL. The digest is handed over as raw bytes, while
    // the ETag holds it as quoted hex.
    m_file.details = [&](std::string& url, Headers& headers, std::vector<unsigned char>& md5) {
        url = peer.url("/single?sig=secret");
        headers = {{"X-Meta", "one"}, {"X-Meta", "two"}};
        Poco::MD5Engine engine;
        engine.update(std::string("the file's own digest"));
        md5 = engine.digest();
        return DT_SUCCESS;
    };
    auto ch = channel("", 0, bytes.size(), {});
    EXPECT_EQ(runToEnd(*ch, m_events).state, ITransferChannel::STATE_COMPLETED) << logText();
    EXPECT_EQ(m_file.detailCalls, 1);
    const std::string sent = peer.received(0);
    EXPECT_EQ(sent.rfind("PUT /single?sig=secret HTTP/1.1\r\n", 0), 0u) << sent;
    // Two headers of one name: the later value, once.
    EXPECT_NE(sent.find("\r\nX-Meta: two\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("X-Meta: one"), std::string::npos) << sent;
    EXPECT_EQ(logText().find("sig=secret"), std::string::npos);
}

TEST_F(UploadChannelTest, PartThatCannotBeSentAsGivenEndsTheChannel)
{
    const std::string bytes = patternBytes(2000, 18);
    bremmel_test::writeFile(m_path, bytes);
    const struct
    {
        const char* name;
        Headers headers;
        bool dropParent;
        transfer_defs::FileErrorType type;
    } cases[] = {
        {"header value with a line break",
         {{"X-Meta", "a\r\nInjected: 1"}},
         false,
         transfer_defs::FILE_ERROR_PREPARE_FAILED},
        {"header name with a line break", {{"X-Meta\nInjected", "a"}}, false, transfer_defs::FILE_ERROR_PREPARE_FAILED},
        {"file let go of its channels", kSignedHeaders, true, transfer_defs::FILE_ERROR_PREPARE_FAILED},
    };
    for (const auto& c : cases)
    {
        ScriptedPeer peer;
        EventRecorder events;
        auto ch = channel(peer.url("/part"), 0, bytes.size(), c.headers, 1, &events);
        // Cleared after construction and before start(), so the channel finds no file when it
        // prepares.
        if (c.dropParent)
            ch->setParent(nullptr);
        const auto end = runToEnd(*ch, events);
        EXPECT_EQ(end.state, ITransferChannel::STATE_ERROR) << c.name;
        EXPECT_EQ(end.errorType, c.type) << c.name;
        // The refusal comes before connecting: a line break in a header would let its text become
        // a header of its own, here Injected, so nothing is sent.
        EXPECT_EQ(peer.connectionCount(), 0u) << c.name;
    }
    EXPECT_EQ(logText().find("Injected"), std::string::npos);

    // A file shorter than the part: the read that finds nothing fails the attempt.
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().send(kContinue).holdOpen());
    EventRecorder events;
    // The file has 2000 bytes and the part asks for 1000 to 6000, so at most 1000 bytes can be
    // read before a read comes back empty.
    auto shortFile = channel(peer.url("/part"), 1000, 5000, kSignedHeaders, 1, &events);
    const auto end = runToEnd(*shortFile, events);
    EXPECT_EQ(end.state, ITransferChannel::STATE_ERROR);
    EXPECT_EQ(end.errorType, transfer_defs::FILE_ERROR_TRANSFER_FAILED);
    EXPECT_EQ(events.net(), 0);

    // No local path: not started.
    Poco::SharedPtr<CUploadChannel> noPath(new CUploadChannel("http://127.0.0.1:9/x",
                                                              CTransferChannelBase::PartFileSpec{"", 0, 10}, Headers(),
                                                              &m_file, 0, buffers(10), false));
    // Refused in start() itself: it answers 1 instead of 0 and no thread is left running.
    EXPECT_EQ(noPath->start(), 1);
    EXPECT_FALSE(noPath->isStarted());
}
