/*
 * Drives a session over real sockets against scripted local peers and checks request heads, reply
 * parsing, time-outs, closes and handle reuse. A test queues peer scripts, one for each expected
 * connection, then follows the order connect, sendRequest, receiveResponse and, where a body
 * matters, receiveBytes. receiveResponse may already have read part of the body; those bytes come
 * back as surplus and must be put before what receiveBytes delivers. Tests about reuse read the
 * log, where each connect notes whether its curl handle was new.
 */
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Http/CCurlCachedHandle.h"
#include "bm-transfers/Http/CurlHelper.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;

namespace
{

class CCurlSessionTest : public bremmel_test::HttpTest
{
protected:
    // Connects to the peer and sends a GET for pathEtc.
    void sendGet(const std::string& pathEtc, Poco::Net::HTTPRequest request = Poco::Net::HTTPRequest("GET", "/"))
    {
        // The target on the wire comes from the URL given here, not from the "/" in the request,
        // and the method is whatever the request holds. A failed ASSERT leaves just this helper,
        // so the calling test still runs on.
        ASSERT_EQ(m_session.connect(m_peer.url(pathEtc), false), DT_SUCCESS);
        ASSERT_EQ(m_session.sendRequest(request), DT_SUCCESS);
    }
    void setTimeouts(unsigned send, unsigned receive)
    {
        // Both limits are in milliseconds and bound silence, not the length of a whole exchange.
        transfer_defs::TransferTimeouts timeouts;
        timeouts.sendTimeout = send;
        timeouts.receiveTimeout = receive;
        m_session.setTimeouts(timeouts);
    }
    // Body reads until `want` bytes arrived or a call fails; answers the failing code (0 when all came).
    dt_error readBody(std::string& body, std::size_t want)
    {
        char buffer[65536];
        while (body.size() < want)
        {
            std::size_t got = 0;
            const dt_error rc = m_session.receiveBytes(buffer, sizeof(buffer), got);
            // The append comes before the check, so bytes reported together with a failure are
            // kept. The body may already hold the surplus when this is called, and those bytes
            // count towards `want`.
            body.append(buffer, got);
            if (rc != DT_SUCCESS)
                return rc;
        }
        return DT_SUCCESS;
    }

    // Leases every free handle the cache holds for the peer's host (earlier tests in this process leave
    // some behind), so that a test of the cache's choices sees only its own handles. Answers where the
    // log stands after that.
    std::size_t holdFreeHandles()
    {
        for (;;)
        {
            // Only log text written after this point may decide, since older lines can hold the
            // same words.
            const std::size_t before = logText().size();
            m_held.push_back(curl_helper::init(m_peer.url("/")));
            // A new handle means that no free one was left. It stays in m_held too, so the next
            // connect must also make its own.
            if (logText().find("Reusing curl handle: false", before) != std::string::npos)
                return logText().size();
        }
    }

    // Members are destroyed in reverse order, so the session ends before the peer it talks to.
    ScriptedPeer m_peer;
    std::vector<CCurlCachedHandle> m_held;
    CCurlSession m_session;
    Poco::Net::HTTPResponse m_response;
    std::vector<char> m_surplus;
};

// The length of 4 fits the bodies "body" and "done" that the tests add.
const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";

} // namespace

TEST_F(CCurlSessionTest, RequestHeadCarriesTargetHostWithPortAndUserAgent)
{
    CBmTransfersGlobalConfig::getInstance()->setUserAgent("bm-transfers test agent");
    m_peer.onConnection(PeerScript().readRequest().send(kOkHead + "body"));
    m_peer.onConnection(PeerScript().readRequest().send(kOkHead + "body"));

    // Escapes in the URL stay as they are: "%2F" inside an id must not become a path separator.
    sendGet("/bucket/a%2Fb%20c/file?token=abc&x=1");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    // A User-Agent set by the caller must win over the configured one.
    Poco::Net::HTTPRequest own("PUT", "/");
    own.set("User-Agent", "caller agent");
    own.setContentLength(0);
    sendGet("/second", own);
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);

    const std::string first = m_peer.received(0);
    EXPECT_EQ(first.rfind("GET /bucket/a%2Fb%20c/file?token=abc&x=1 HTTP/1.1\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("\r\nHost: 127.0.0.1:" + std::to_string(m_peer.port()) + "\r\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\r\nUser-Agent: bm-transfers test agent\r\n"), std::string::npos) << first;
    const std::string second = m_peer.received(1);
    EXPECT_EQ(second.rfind("PUT /second HTTP/1.1\r\n", 0), 0u) << second;
    EXPECT_NE(second.find("\r\nUser-Agent: caller agent\r\n"), std::string::npos) << second;
}

TEST_F(CCurlSessionTest, ASmallReplyOnAKeptAliveConnectionIsReadAtOnce)
{
    // The peer keeps the connection open after its reply; the head must not wait for more bytes.
    setTimeouts(60000, 60000);
    // With limits of 60 s, a head read that waited for a full buffer would stall for a minute, as
    // neither a close nor more data follows.
    m_peer.onConnection(PeerScript().readRequest().send(kOkHead + "body").holdOpen());
    sendGet("/");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    EXPECT_EQ(m_response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    EXPECT_EQ(std::string(m_surplus.begin(), m_surplus.end()), "body");
}

TEST_F(CCurlSessionTest, SurplusHoldsExactlyTheBytesAfterTheBlankLine)
{
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-A: 1\r\n\r\n0123456789";
    // Offset of the first CR of the four-byte blank line. blank + 2 cuts between the two CR LF
    // pairs, blank + 4 is where the body starts, and blank + 7 leaves "012" with the head.
    const std::size_t blank = reply.find("\r\n\r\n");
    struct Case
    {
        const char* name;
        std::vector<std::size_t> splits;
    } cases[] = {
        {"head and body in one write", {}},
        {"blank line split CR LF | CR LF", {blank + 2}},
        {"blank line split CR | LF CR LF", {blank + 1}},
        {"head alone, then the body", {blank + 4}},
        {"head and three body bytes, then the rest", {blank + 7}},
        {"head in many small pieces", {5, 12, 20, 30, blank + 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh peer and session for each case, so no bytes or connection carry over from the
        // one before.
        ScriptedPeer peer;
        peer.onConnection(PeerScript().readRequest().sendSplit(reply, c.splits).holdOpen());
        CCurlSession session;
        ASSERT_EQ(session.connect(peer.url("/"), false), DT_SUCCESS);
        Poco::Net::HTTPRequest request("GET", "/");
        ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
        Poco::Net::HTTPResponse response;
        std::vector<char> surplus;
        ASSERT_EQ(session.receiveResponse(response, surplus), DT_SUCCESS);
        EXPECT_EQ(response.get("X-A"), "1");
        const std::string got(surplus.begin(), surplus.end());
        // Bytes after the head arrive either with it or from the socket, never twice and never lost.
        std::string rest;
        char buffer[64];
        // How the ten bytes divide between surplus and socket depends on timing, so only their sum
        // is fixed. If the surplus has all ten, the loop must not run: the peer holds the
        // connection open and a read would wait in vain.
        while (got.size() + rest.size() < 10)
        {
            std::size_t n = 0;
            ASSERT_EQ(session.receiveBytes(buffer, sizeof(buffer), n), DT_SUCCESS);
            rest.append(buffer, n);
        }
        EXPECT_EQ(got + rest, "0123456789");
    }
}

TEST_F(CCurlSessionTest, APeerSilentAfterTheRequestTimesTheHeadReadOut)
{
    // Only the receive limit is short, so a time-out here can come from nothing but the wait for
    // the head.
    setTimeouts(60000, 300);
    m_peer.onConnection(PeerScript().readRequest().holdOpen());
    sendGet("/");
    EXPECT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_ERR_TIMEOUT);
    EXPECT_NE(logText().find("Receive failure when receiving response!"), std::string::npos);
}

TEST_F(CCurlSessionTest, AHeadThatTricklesInIsNotATimeOut)
{
    // Each piece comes well within the limit; together they take longer than it.
    setTimeouts(60000, 1500);
    const std::string reply = kOkHead + "body";
    // Cuts at 4, 10 and 20 make four pieces with three gaps of 700 ms, about 2100 ms against a
    // limit of 1500. All cuts fall inside the 38-byte head, so it is complete only with the last
    // piece.
    m_peer.onConnection(PeerScript().readRequest().sendSplit(reply, {4, 10, 20}, 700).holdOpen());
    sendGet("/");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    EXPECT_EQ(m_response.getContentLength(), 4);
}

TEST_F(CCurlSessionTest, BodyBytesThatKeepComingAreActivity)
{
    // Bursts 1.1 s apart under a 1.5 s receive limit: never 1.5 s of silence, so never a time-out.
    setTimeouts(60000, 1500);
    PeerScript script;
    script.readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n");
    // Three pauses of 1100 ms add up to 3.3 s, more than twice the limit, so a limit on the whole
    // body would fail here.
    for (int i = 0; i < 4; ++i)
        script.send("0123456789").pause(i < 3 ? 1100 : 0);
    m_peer.onConnection(script.holdOpen());
    sendGet("/");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    // The first burst may have come in with the head, so the body starts from the surplus.
    std::string body(m_surplus.begin(), m_surplus.end());
    EXPECT_EQ(readBody(body, 40), DT_SUCCESS);
    EXPECT_EQ(body, "0123456789012345678901234567890123456789");
}

TEST_F(CCurlSessionTest, TheArrivalOfTheHeadIsActivityForTheBody)
{
    // The head comes late (within the limit) and the body a while after it: together longer than the
    // limit, but never that long without a byte.
    setTimeouts(60000, 1500);
    // The body arrives about 2000 ms after the request but 900 ms after the head. A clock still
    // running from the request would pass 1500 ms and time out.
    m_peer.onConnection(PeerScript()
                            .readRequest()
                            .pause(1100)
                            .send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")
                            .pause(900)
                            .send("body")
                            .holdOpen());
    sendGet("/");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    std::string body(m_surplus.begin(), m_surplus.end());
    EXPECT_EQ(readBody(body, 4), DT_SUCCESS);
    EXPECT_EQ(body, "body");
}

TEST_F(CCurlSessionTest, SilenceForTheWholeLimitIsATimeOut)
{
    setTimeouts(60000, 400);
    // Four of the 40 promised bytes arrive, then nothing while the connection stays open. The read
    // must end by the limit and still leave "0123" with the caller.
    m_peer.onConnection(PeerScript()
                            .readRequest()
                            .send("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n")
                            .pause(100)
                            .send("0123")
                            .holdOpen());
    sendGet("/");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    std::string body(m_surplus.begin(), m_surplus.end());
    EXPECT_EQ(readBody(body, 40), DT_ERR_TIMEOUT);
    EXPECT_EQ(body, "0123");
}

TEST_F(CCurlSessionTest, APeerThatClosesEndsReadsWithConnectionClosed)
{
    // headResult is what receiveResponse must answer; bodyBefore is the part of the body that must
    // still be delivered before the close is reported.
    struct Case
    {
        const char* name;
        PeerScript script;
        dt_error headResult;
        std::string bodyBefore;
    } cases[] = {
        {"before any byte", PeerScript().readRequest().close(), DT_ERR_CONNECTION_CLOSED, ""},
        {"in the middle of the head", PeerScript().readRequest().send("HTTP/1.1 200 OK\r\nContent-Le").close(),
         DT_ERR_CONNECTION_CLOSED, ""},
        {"after the head", PeerScript().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n").close(),
         DT_SUCCESS, ""},
        {"in the middle of the body",
         PeerScript().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n").pause(50).send("abc").close(),
         DT_SUCCESS, "abc"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.onConnection(c.script);
        CCurlSession session;
        ASSERT_EQ(session.connect(peer.url("/"), false), DT_SUCCESS);
        Poco::Net::HTTPRequest request("GET", "/");
        ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
        Poco::Net::HTTPResponse response;
        std::vector<char> surplus;
        ASSERT_EQ(session.receiveResponse(response, surplus), c.headResult);
        // Without a complete head there is no body to read.
        if (c.headResult != DT_SUCCESS)
            continue;
        std::string body(surplus.begin(), surplus.end());
        char buffer[64];
        dt_error rc = DT_SUCCESS;
        while (rc == DT_SUCCESS)
        {
            std::size_t n = 0;
            rc = session.receiveBytes(buffer, sizeof(buffer), n);
            // n counts only when the call succeeded; the closing call adds nothing.
            body.append(buffer, rc == DT_SUCCESS ? n : 0);
        }
        // With 3 of 9 bytes delivered, the early close must show as an error, or a cut-off body
        // would pass for a whole one.
        EXPECT_EQ(rc, DT_ERR_CONNECTION_CLOSED);
        EXPECT_EQ(body, c.bodyBefore);
    }
}

TEST_F(CCurlSessionTest, PartialSendsToASlowReaderDeliverEveryByteInOrder)
{
    ScriptedPeer::Options options;
    // The small receive buffer and the peer's 300 ms pause before it reads the body let the data
    // back up, so that a send takes only part of what is offered.
    options.receiveBufferBytes = 4096;
    ScriptedPeer peer(options);
    std::string payload(6 * 1024 * 1024, '\0');
    // i * 131 alone repeats every 256 bytes, so a lost or swapped block could go unnoticed. i >>
    // 13 changes the pattern every 8192 bytes: offset 0 holds 0, offset 8192 holds 1.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>((i * 131) ^ (i >> 13));
    const std::string head = "PUT /part HTTP/1.1\r\n";
    peer.onConnection(
        PeerScript().readHead().pause(300).readBytes(payload.size(), 8192, 0).send(kOkHead + "done").holdOpen());

    CCurlSession session;
    ASSERT_EQ(session.connect(peer.url("/part"), false), DT_SUCCESS);
    Poco::Net::HTTPRequest request("PUT", "/");
    // The head announces all 6 MiB; the bytes themselves follow through sendBytes.
    request.setContentLength64(static_cast<Poco::Int64>(payload.size()));
    ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
    std::size_t done = 0;
    std::size_t calls = 0;
    while (done < payload.size())
    {
        std::size_t sent = 0;
        // A call may send less than it was given and still succeed, so the next one starts after
        // the bytes reported in sent.
        ASSERT_EQ(session.sendBytes(payload.data() + done, payload.size() - done, sent), DT_SUCCESS);
        done += sent;
        ++calls;
    }
    // Guards the test itself: if one call took everything, partial sends were never exercised.
    EXPECT_GT(calls, 1u) << "the peer never made a send partial";
    Poco::Net::HTTPResponse response;
    std::vector<char> surplus;
    ASSERT_EQ(session.receiveResponse(response, surplus), DT_SUCCESS);
    const std::string received = peer.received(0);
    // The head comes first, so the first blank line is its end even if the payload holds the same
    // four bytes.
    const std::size_t bodyAt = received.find("\r\n\r\n") + 4;
    ASSERT_EQ(received.size() - bodyAt, payload.size());
    EXPECT_TRUE(received.compare(bodyAt, std::string::npos, payload) == 0);
}

TEST_F(CCurlSessionTest, CallsWithoutAConnectionAnswerNoConnection)
{
    char buffer[4];
    std::size_t n = 0;
    Poco::Net::HTTPRequest request("GET", "/");
    // This session was never connected; the last check below covers one that was connected and
    // then ended.
    EXPECT_EQ(m_session.sendRequest(request), DT_ERR_NO_CONNECTION);
    EXPECT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_ERR_NO_CONNECTION);
    EXPECT_EQ(m_session.receiveBytes(buffer, sizeof(buffer), n), DT_ERR_NO_CONNECTION);

    m_peer.onConnection(PeerScript().readRequest().send(kOkHead + "body"));
    sendGet("/");
    m_session.endSession();
    EXPECT_EQ(m_session.sendBytes("abc", 3, n), DT_ERR_NO_CONNECTION);
}

TEST_F(CCurlSessionTest, EndingASessionClosesItsConnection)
{
    m_peer.onConnection(PeerScript().readRequest().send(kOkHead + "body").holdOpen());
    sendGet("/");
    ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
    {
        // Leaving the scope ends the session. The peer's script holds the connection open, so the
        // close has to come from this side.
        CCurlScopedSession scoped(m_session);
    }
    // The peer sees the close although the handle went back to the cache for reuse.
    EXPECT_TRUE(m_peer.waitForFinished(1));
}

TEST_F(CCurlSessionTest, AForcedDisconnectDestroysTheHandle)
{
    m_peer.onFurtherConnections(PeerScript().readRequest().send(kOkHead + "body"));
    // With every free handle leased, the first connect below has to create one, and the order of
    // log lines is predictable.
    const std::size_t start = holdFreeHandles();
    sendGet("/");
    m_session.endSession();
    sendGet("/");
    // Must come before endSession, which would otherwise give the handle back for reuse as it did
    // after the first exchange.
    m_session.forceDisconnect();
    m_session.endSession();
    sendGet("/");
    const std::string log = logText();
    // First connect: new handle; second: reused; third: the forced-off handle is gone, so a new one.
    const std::size_t first = log.find("Reusing curl handle: false", start);
    // Each search starts at the hit before it, so the three lines must appear in this order. A
    // miss yields npos, and the searches after it then miss too.
    const std::size_t second = log.find("Reusing curl handle: true", first);
    const std::size_t third = log.find("Reusing curl handle: false", second);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(second, std::string::npos) << log;
    EXPECT_NE(third, std::string::npos) << log;
}

TEST_F(CCurlSessionTest, ConnectToAPortNobodyListensOnFailsAndDropsTheHandle)
{
    std::string url;
    {
        // The peer lives just long enough to be given a port; once it is gone, nothing listens at
        // that address.
        ScriptedPeer gone;
        url = gone.url("/");
    }
    const std::size_t start = holdFreeHandles();
    EXPECT_EQ(m_session.connect(url, false), DT_ERR_FAILED);
    m_session.endSession();
    // If the failed handle had gone back to the cache, this second connect would log a reuse.
    EXPECT_EQ(m_session.connect(url, false), DT_ERR_FAILED);
    const std::string log = logText();
    EXPECT_NE(log.find("Error calling curl_easy_perform: ", start), std::string::npos) << log;
    EXPECT_EQ(log.find("Reusing curl handle: true", start), std::string::npos) << log;
}

TEST_F(CCurlSessionTest, AHeadThatNeverEndsOrIsNoHttpIsRefused)
{
    {
        // Header lines without end: refused once the head is larger than any usable head.
        PeerScript script;
        // Each filler line is 1012 bytes, so 400 of them come to about 400 KB without a blank
        // line. The reader must give up by size, as no end of the head ever comes.
        script.readRequest().send("HTTP/1.1 200 OK\r\n");
        for (int i = 0; i < 400; ++i)
            script.send("X-Filler: " + std::string(1000, 'f') + "\r\n");
        m_peer.onConnection(script.holdOpen());
        sendGet("/");
        EXPECT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_ERR_HTTP_REFUSED);
    }
}

TEST_F(CCurlSessionTest, AHeadThisLibraryCannotUseIsAnUnusableReplyNeverAnException)
{
    // 101 fields, X-F0 to X-F100, each valid alone, so only their number can cause the refusal.
    std::string manyFields = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 101; ++i)
        manyFields += "X-F" + std::to_string(i) + ": v\r\n";
    const struct
    {
        const char* name;
        std::string head;
    } cases[] = {
        {"no HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
        {"four-digit status", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
        {"status below 100", "HTTP/1.1 099 Low\r\n\r\n"},
        {"status above 599", "HTTP/1.1 600 High\r\n\r\n"},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n"},
        {"status glued to its reason", "HTTP/1.1 200OK\r\n\r\n"},
        {"another protocol version", "HTTP/2 200 OK\r\n\r\n"},
        {"more fields than allowed", manyFields + "\r\n"},
        {"bare CR inside a field", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\n\r\n"},
    };
    // The scripts are queued in table order and each sendGet opens the next connection, so both
    // loops must walk the cases in the same order.
    for (const auto& c : cases)
        m_peer.onConnection(PeerScript().readRequest().send(c.head).holdOpen());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sendGet("/");
        EXPECT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_ERR_HTTP_REFUSED);
    }
}

TEST_F(CCurlSessionTest, AStatusPocoDoesNotNameIsTakenAsItsClassBase)
{
    // An unnamed code falls to its hundred, as 520 gives 500 and 299 gives 200, so callers still
    // see the right class. Codes Poco names, such as 451 and 511, stay as they are. The last line
    // has no reason phrase at all.
    const struct
    {
        std::string line;
        int status;
    } cases[] = {
        {"HTTP/1.1 520 Origin Error", 500}, {"HTTP/1.1 599 Whatever", 500}, {"HTTP/1.1 512 X", 500},
        {"HTTP/1.1 299 Odd", 200},          {"HTTP/1.1 499 Closed", 400},   {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1 451 Legal", 451},        {"HTTP/1.1 511 Auth", 511},     {"HTTP/1.1 204", 204},
    };
    for (const auto& c : cases)
        m_peer.onConnection(PeerScript().readRequest().send(c.line + "\r\nContent-Length: 0\r\n\r\n").holdOpen());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        sendGet("/");
        ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
        EXPECT_EQ(static_cast<int>(m_response.getStatus()), c.status);
    }
}

TEST_F(CCurlSessionTest, AHeadEndsAtItsFirstEmptyLineWhateverItsLineEndings)
{
    // The first case has a CR LF CR LF inside the body. A search for just those four bytes would
    // run past the real end of the head and swallow "hello".
    const struct
    {
        const char* name;
        std::string reply;
        std::string surplus;
        int length;
    } cases[] = {
        {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello\r\n\r\nWORLD", "hello\r\n\r\nWORLD", 5},
        {"CR LF then a bare LF", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\nhello\r\n\r\n", "hello\r\n\r\n", 5},
        {"bare LF then CR LF", "HTTP/1.1 200 OK\nContent-Length: 5\n\r\nhello", "hello", 5},
        {"an empty line before the status line", "\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", "ab", 2},
    };
    for (const auto& c : cases)
        m_peer.onConnection(PeerScript().readRequest().send(c.reply).holdOpen());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sendGet("/");
        ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
        EXPECT_EQ(m_response.getContentLength(), c.length);
        // The surplus is not cut to Content-Length: the first case announces 5 bytes but 14 follow
        // the head, and all 14 must be handed over.
        EXPECT_EQ(std::string(m_surplus.begin(), m_surplus.end()), c.surplus);
    }
}

TEST_F(CCurlSessionTest, AUrlThatCannotBeParsedIsARequestThatCannotBeFormed)
{
    // The first port is above 65535, and "%zz" is not a hex escape. Both are told apart from a
    // failed connection, which answers DT_ERR_FAILED.
    for (const char* url : {"http://127.0.0.1:99999999/x", "http://127.0.0.1/a%zzb"})
    {
        SCOPED_TRACE(url);
        EXPECT_EQ(m_session.connect(url, false), DT_ERR_BAD_REQUEST);
        size_t sent = 0;
        EXPECT_EQ(m_session.sendBytes("x", 1, sent), DT_ERR_NO_CONNECTION);
    }
}

namespace
{

// The directory iterator holds a descriptor of its own while it counts. That adds the same amount
// to each result, so two counts can be compared.
std::size_t openDescriptors()
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        (void)entry;
        ++count;
    }
    return count;
}

} // namespace

TEST_F(CCurlSessionTest, ReusedHandlesLeaveNoConnectionBehind)
{
    // Every exchange talks both ways, then gives its handle back; the next one reuses it. Nothing of the
    // connections before may stay open (nor, in the leak-checking build, allocated).
    const int rounds = 20;
    // A failed ASSERT returns from the lambda only, so the rounds after it still run.
    auto exchange = [this](ScriptedPeer& peer) {
        ASSERT_EQ(m_session.connect(peer.url("/"), false), DT_SUCCESS);
        Poco::Net::HTTPRequest request("GET", "/");
        ASSERT_EQ(m_session.sendRequest(request), DT_SUCCESS);
        ASSERT_EQ(m_session.receiveResponse(m_response, m_surplus), DT_SUCCESS);
        m_session.endSession();
    };
    // One exchange before the first count, so that whatever stays open after first use, such as a
    // cached handle, is already included. m_peer lives through both counts and cancels out.
    m_peer.onConnection(PeerScript().readRequest().send(kOkHead + "body"));
    exchange(m_peer);
    const std::size_t before = openDescriptors();
    {
        // The peer's own sockets close with it.
        ScriptedPeer peer;
        peer.onFurtherConnections(PeerScript().readRequest().send(kOkHead + "body"));
        for (int i = 0; i < rounds; ++i)
            exchange(peer);
        // Waits until the peer has seen all 20 connections finish before it is destroyed.
        ASSERT_TRUE(peer.waitForFinished(rounds));
    }
    // One descriptor left behind per round would put the count 20 above the first. Fewer than
    // before is fine, hence no test for equality.
    EXPECT_LE(openDescriptors(), before);
}
