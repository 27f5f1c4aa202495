/*
 * Feeds raw HTTP replies from a scripted peer through CCurlSession and CHttpResponseFetcher and
 * checks the parsed head and the body that comes out. The order is fixed: connect, send a request,
 * call getHttpResponse for the head and a body reader, then read through that reader directly or
 * let a retriever collect the whole body. Replies are cut at chosen offsets to show that the
 * result doesn't depend on how the bytes arrive. A peer that stays open turns needless waiting
 * into a time-out, while one that closes tests bodies that end with the connection or are cut off
 * by it.
 */
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "bm-transfers/Foundation/CBmTransfersException.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <Poco/Net/HTTPRequest.h>

#include <string>
#include <vector>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;

namespace
{

// Most table tests go through exchange(), which starts a new peer, session and fetcher on each
// call, so no row inherits leftover bytes from the row before.
class CHttpResponseFetcherTest : public bremmel_test::HttpTest
{
protected:
    // One exchange with a peer that sends `reply` split at `splits`, then keeps the connection open or
    // closes it; the body is read whole into `body` (the string form: untouched on failure).
    dt_error exchange(const std::string& reply, const std::vector<std::size_t>& splits, bool keepOpen,
                      std::string& body, unsigned receiveTimeoutMs = 5000,
                      std::uint64_t maxBytes = CFullHttpBodyRetriever::kNoLimit)
    {
        ScriptedPeer peer;
        PeerScript script;
        script.readRequest().sendSplit(reply, splits, 30);
        // With the connection held open, a reader that waits for more than the reply contains
        // fails with a time-out. Without it, the close itself marks the end or the cut.
        if (keepOpen)
            script.holdOpen();
        peer.onConnection(script);

        CCurlSession session;
        transfer_defs::TransferTimeouts timeouts;
        timeouts.receiveTimeout = receiveTimeoutMs;
        session.setTimeouts(timeouts);
        EXPECT_EQ(session.connect(peer.url("/body"), false), DT_SUCCESS);
        Poco::Net::HTTPRequest request("GET", "/");
        EXPECT_EQ(session.sendRequest(request), DT_SUCCESS);
        CHttpResponseFetcher fetcher(session);
        Poco::Net::HTTPResponse* response = nullptr;
        IHttpResponseBodyFetcher* reader = nullptr;
        const dt_error rc = fetcher.getHttpResponse(response, reader);
        // A head that is refused here and a body that is refused below give the caller the same
        // kind of result, so the tables don't say which stage rejected a reply.
        if (rc != DT_SUCCESS)
            return rc;
        return CFullHttpBodyRetrieverString(reader, maxBytes).getFullBodyData(body);
    }
};

// None of the scripted bodies contains this text, so finding it afterwards proves that the target
// was not written.
const char kUntouched[] = "untouched";

// One row of a body table. A result of 0 means success.
struct BodyCase
{
    const char* name;
    std::string reply;
    // Offsets count from the first byte of the whole reply, head included, so a cut inside the
    // body is written as the head's size plus something.
    std::vector<std::size_t> splits;
    bool keepOpen;
    dt_error result;
    // The expected content of the target after the call. The table of malformed bodies leaves it
    // empty and compares with kUntouched instead.
    std::string body;
};

// Fills n characters by cycling through a to z, so index 25 is 'z' and index 26 is 'a' again. Lost
// or swapped pieces of a large body then usually show up as a difference, which a constant fill
// would hide.
std::string repeated(std::size_t n)
{
    std::string text(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

} // namespace

TEST_F(CHttpResponseFetcherTest, ReadsEveryKindOfBodyWhole)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3 * 1024 * 1024 + 17 is 3145745, or 300011 in hex, so the large-chunk row sends exactly this
    // text as a single chunk.
    const std::string big = repeated(3 * 1024 * 1024 + 17);
    // The head with Content-Length 5 is 38 bytes long, so a cut at 40 sends "he" along with it,
    // and "l" and "lo" follow. The head without a length is 19 bytes, so its first cut falls right
    // before the body. In the byte-apart chunked row the cuts separate the size digit, its CR and
    // LF, the data, and the CR and LF after the data. The bare-LF row has a CR LF CR LF further
    // on, which must not be taken for the end of the head.
    const BodyCase cases[] = {
        {"content length, all with the head",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         {},
         true,
         0,
         "hello"},
        {"content length, body later in pieces",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         {40, 41, 43},
         true,
         0,
         "hello"},
        {"content length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, true, 0, ""},
        {"content length, large",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
         {},
         true,
         0,
         big},
        {"no length: read until the peer closes",
         "HTTP/1.1 200 OK\r\n\r\n" + big.substr(0, 30000),
         {19, 5000},
         false,
         0,
         big.substr(0, 30000)},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", {}, true, 0, ""},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", {}, true, 0, ""},
        {"chunked, partly with the head", chunked + "5\r\nhello\r\n0\r\n\r\n", {chunked.size() + 4}, true, 0, "hello"},
        {"chunked, every byte apart",
         chunked + "5\r\nhello\r\n0\r\n\r\n",
         {chunked.size() + 1, chunked.size() + 2, chunked.size() + 3, chunked.size() + 8, chunked.size() + 9,
          chunked.size() + 10},
         true,
         0,
         "hello"},
        {"repeats of one Content-Length count once",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
         {},
         true,
         0,
         "hello"},
        {"a list of one Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", {}, true, 0, "hello"},
        {"chunked decides over Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {},
         true,
         0,
         "hello"},
        {"transfer coding named in another case",
         "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {},
         true,
         0,
         "hello"},
        {"head with bare LF line ends",
         "HTTP/1.1 200 OK\nContent-Length: 5\n\nhello\r\n\r\nWORLD",
         {},
         true,
         0,
         "hello"},
        {"chunk size 1A", chunked + "1A\r\n" + repeated(26) + "\r\n0\r\n\r\n", {}, true, 0, repeated(26)},
        {"chunks of 1 and 2", chunked + "1\r\na\r\n2\r\nbc\r\n0\r\n\r\n", {}, true, 0, "abc"},
        {"chunk extensions are skipped",
         chunked + "5;name=value\r\nhello\r\n3 ; x\r\nabc\r\n0;last\r\n\r\n",
         {},
         true,
         0,
         "helloabc"},
        {"large chunk",
         chunked + "300011\r\n" + big.substr(0, 0x300011) + "\r\n0\r\n\r\n",
         {},
         true,
         0,
         big.substr(0, 0x300011)},
    };
    for (const BodyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The target starts out filled, so rows with an empty body also prove that success
        // replaces the old content.
        std::string body = kUntouched;
        EXPECT_EQ(exchange(c.reply, c.splits, c.keepOpen, body), c.result);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text; the size
        // is enough of a hint.
        EXPECT_TRUE(body == c.body) << body.size() << " bytes";
    }
}

// A Content-Length must be plain digits that fit 64 bits, so "+5", "-1", "5x" and an empty value
// are all refused. Repeated values are accepted only when they agree: "5, 5" passes in the test
// above, but with "5, 11" nothing tells whether the body is "hello" or "hello world".
TEST_F(CHttpResponseFetcherTest, MalformedOrCutOffBodiesFailAndLeaveTheTargetUntouched)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The oversized chunk sizes are picked so that cutting off high bits would give a believable
    // number. Hex 100000000 is 2^32 and would become 0, the last chunk, in 32 bits;
    // 10000000000000005 is 2^64 + 5 and would become 5, the true length of "hello", in 64 bits. In
    // the row with size 3, "hel" is taken as data and "lo" stands where CR LF has to be.
    const BodyCase cases[] = {
        {"chunk size that is no number", chunked + "zz\r\nhello\r\n0\r\n\r\n", {}, true, DT_ERR_HTTP_REFUSED, ""},
        {"chunk size beyond 32 bits", chunked + "100000000\r\nhello\r\n0\r\n\r\n", {}, true, DT_ERR_HTTP_REFUSED, ""},
        {"chunk size beyond 64 bits",
         chunked + "10000000000000005\r\nhello\r\n0\r\n\r\n",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"over-long size line",
         chunked + "5;" + std::string(5000, 'x') + "\r\nhello\r\n0\r\n\r\n",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"chunk data not followed by CR LF", chunked + "3\r\nhello\r\n0\r\n\r\n", {}, true, DT_ERR_HTTP_REFUSED, ""},
        {"content length beyond 64 bits",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"negative content length",
         "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"content length that is no number",
         "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"two different Content-Length values",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 11\r\n\r\nhello world",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"a list of different lengths",
         "HTTP/1.1 200 OK\r\nContent-Length: 5, 11\r\n\r\nhello world",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"content length with a sign",
         "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"empty content length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nhello", {}, true, DT_ERR_HTTP_REFUSED, ""},
        {"a transfer coding the library never asked for",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"another coding before chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"chunked applied twice",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         ""},
        {"peer closes in the middle of a content-length body",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
         {40},
         false,
         DT_ERR_CONNECTION_CLOSED,
         ""},
        {"peer claims a huge length and closes",
         "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nhello",
         {},
         false,
         DT_ERR_CONNECTION_CLOSED,
         ""},
        {"peer closes in the middle of a chunk", chunked + "a\r\nhello", {}, false, DT_ERR_CONNECTION_CLOSED, ""},
        {"peer closes before the last chunk", chunked + "5\r\nhello\r\n", {}, false, DT_ERR_CONNECTION_CLOSED, ""},
    };
    for (const BodyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string body = kUntouched;
        // Two kinds of failure are kept apart. Bad framing gives DT_ERR_HTTP_REFUSED while the
        // peer is still connected, so the refusal can't depend on a close. Sound framing that
        // stops early gives DT_ERR_CONNECTION_CLOSED, even when the announced length is
        // 1099511627776 (2^40) and only 5 bytes ever come.
        EXPECT_EQ(exchange(c.reply, c.splits, c.keepOpen, body), c.result);
        EXPECT_EQ(body, kUntouched);
    }
}

TEST_F(CHttpResponseFetcherTest, ABodyThatStopsComingTimesOut)
{
    std::string body = kUntouched;
    // Five of the ten announced bytes arrive and the peer then stays silent, so the 300 ms limit
    // ends the read. The five bytes that did arrive must not show up in the target either.
    EXPECT_EQ(exchange("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", {}, true, body, 300), DT_ERR_TIMEOUT);
    EXPECT_EQ(body, kUntouched);
}

TEST_F(CHttpResponseFetcherTest, ABodyThatArrivedWithTheHeadNeedsNoSocketRead)
{
    // The peer sends everything and stays silent; reading the body must not wait on the socket.
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello").holdOpen());
    CCurlSession session;
    transfer_defs::TransferTimeouts timeouts;
    // Long enough that a mistaken socket read is plainly visible as a stall of a minute followed
    // by a failed assertion.
    timeouts.receiveTimeout = 60000;
    session.setTimeouts(timeouts);
    ASSERT_EQ(session.connect(peer.url("/"), false), DT_SUCCESS);
    Poco::Net::HTTPRequest request("GET", "/");
    ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
    CHttpResponseFetcher fetcher(session);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* reader = nullptr;
    ASSERT_EQ(fetcher.getHttpResponse(response, reader), DT_SUCCESS);
    std::uint64_t size = 0;
    // Starts with the wrong type, so the check below passes only if the call really sets it.
    IHttpResponseBodyFetcher::DataType type = IHttpResponseBodyFetcher::DataTypeChunk;
    ASSERT_EQ(reader->getNextDataPortionSpec(size, type), DT_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, IHttpResponseBodyFetcher::DataTypeRawContent);
    char buffer[16];
    unsigned received = 0;
    ASSERT_EQ(reader->getResponseData(buffer, sizeof(buffer), received), DT_SUCCESS);
    EXPECT_EQ(std::string(buffer, received), "hello");
    // A raw body signals its end by success with 0 bytes. A chunked reader returns an error code
    // at that point, as the next test shows.
    ASSERT_EQ(reader->getResponseData(buffer, sizeof(buffer), received), DT_SUCCESS);
    EXPECT_EQ(received, 0u);
}

TEST_F(CHttpResponseFetcherTest, AChunkedReaderReportsItsPortionsAndItsEnd)
{
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readRequest().send(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n2\r\nbc\r\n0\r\n\r\n"));
    CCurlSession session;
    ASSERT_EQ(session.connect(peer.url("/"), false), DT_SUCCESS);
    Poco::Net::HTTPRequest request("GET", "/");
    ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
    CHttpResponseFetcher fetcher(session);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* reader = nullptr;
    ASSERT_EQ(fetcher.getHttpResponse(response, reader), DT_SUCCESS);

    std::vector<std::uint64_t> sizes;
    std::string body;
    for (;;)
    {
        std::uint64_t size = 0;
        // Preset to the other type again, so that each round proves the reader wrote it.
        IHttpResponseBodyFetcher::DataType type = IHttpResponseBodyFetcher::DataTypeRawContent;
        ASSERT_EQ(reader->getNextDataPortionSpec(size, type), DT_SUCCESS);
        EXPECT_EQ(type, IHttpResponseBodyFetcher::DataTypeChunk);
        sizes.push_back(size);
        // A portion of size 0 is the last chunk. The loop stops before reading, because there is
        // no data behind it.
        if (size == 0)
            break;
        char buffer[8];
        unsigned received = 0;
        // The largest chunk has 2 bytes, so a buffer of 8 can take each portion in one call.
        ASSERT_EQ(reader->getResponseData(buffer, sizeof(buffer), received), DT_SUCCESS);
        body.append(buffer, received);
    }
    // Portions keep the chunk borders the peer sent: "a" and "bc" are reported as 1 and 2, not
    // merged into 3, and the final 0 is reported as well.
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 2, 0}));
    EXPECT_EQ(body, "abc");
    char buffer[8];
    unsigned received = 0;
    // Reading past the last chunk is an error of its own, so a caller can tell the finished body
    // from an empty read.
    EXPECT_EQ(reader->getResponseData(buffer, sizeof(buffer), received), DT_ERR_CHUNKED_BODY_FINISHED);
}

TEST_F(CHttpResponseFetcherTest, ARetrieverNeedsAReader)
{
    // A missing reader is rejected in the constructor, before a body could be requested from it.
    EXPECT_THROW(CFullHttpBodyRetriever(nullptr), CInvalidParamException);
    EXPECT_THROW(CFullHttpBodyRetrieverString(nullptr), CInvalidParamException);
}

namespace
{

// A session connected to a peer that answers one request with `reply` (split at `splits`) and then stays
// silent, so that any read beyond what was sent runs into the time-out.
class OneReplyExchange
{
public:
    // Leaves the session with the request sent and the reply unread, which is the state
    // getHttpResponse needs. EXPECT is used because GoogleTest's ASSERT macros can't be used in a
    // constructor.
    OneReplyExchange(const std::string& reply, const std::vector<std::size_t>& splits = {})
    {
        m_peer.onConnection(PeerScript().readRequest().sendSplit(reply, splits, 30).holdOpen());
        transfer_defs::TransferTimeouts timeouts;
        timeouts.receiveTimeout = 3000;
        m_session.setTimeouts(timeouts);
        EXPECT_EQ(m_session.connect(m_peer.url("/"), false), DT_SUCCESS);
        Poco::Net::HTTPRequest request("PUT", "/");
        // Asks for an interim 100 reply, so the scripted interim heads fit the request. No request
        // body is ever sent.
        request.set("Expect", "100-continue");
        EXPECT_EQ(m_session.sendRequest(request), DT_SUCCESS);
    }
    // The session still belongs to this object, which therefore has to outlive a fetcher built on
    // it.
    CCurlSession& session() { return m_session; }

private:
    // Declared before the session, so it is destroyed after it and the peer still exists while the
    // session shuts down.
    ScriptedPeer m_peer;
    CCurlSession m_session;
};

} // namespace

TEST_F(CHttpResponseFetcherTest, InterimHeadsAreSkippedAndNothingAfterThemIsLost)
{
    const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n";
    const std::string final = "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello";
    // The cuts aim at the borders between heads. With cont.size() + 7 the read ends inside
    // "HTTP/1.1" of the final head, and with cont.size() + 20 just before the CR LF of its status
    // line. With hints.size() - 2 the Link line is complete but the blank line that ends the head
    // is still to come.
    const struct
    {
        const char* name;
        std::string reply;
        std::vector<std::size_t> splits;
    } cases[] = {
        {"interim and final in one read", cont + final, {}},
        {"final head in a later read", cont + final, {cont.size()}},
        {"final head split across reads", cont + final, {cont.size() + 7, cont.size() + 20}},
        {"several interim heads in one read", hints + cont + hints + final, {}},
        {"interim head split at its blank line", hints + final, {hints.size() - 2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OneReplyExchange exchange(c.reply, c.splits);
        CHttpResponseFetcher fetcher(exchange.session());
        Poco::Net::HTTPResponse* response = nullptr;
        IHttpResponseBodyFetcher* reader = nullptr;
        ASSERT_EQ(fetcher.getHttpResponse(response, reader), DT_SUCCESS);
        EXPECT_EQ(static_cast<int>(response->getStatus()), 201);
        // No field of an interim head stays behind in the final one.
        EXPECT_FALSE(response->has("Link"));
        std::string body;
        // The body has to survive the skipping too: when everything arrives in one read, "hello"
        // was received along with the interim heads.
        EXPECT_EQ(CFullHttpBodyRetrieverString(reader).getFullBodyData(body), DT_SUCCESS);
        EXPECT_EQ(body, "hello");
    }
}

// 101 is a 1xx status but also the final answer to the request. Skipping it would mean waiting for
// another head that the silent peer never sends, ending in a time-out.
TEST_F(CHttpResponseFetcherTest, SwitchingProtocolsIsNotSkipped)
{
    OneReplyExchange exchange("HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n");
    CHttpResponseFetcher fetcher(exchange.session());
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* reader = nullptr;
    ASSERT_EQ(fetcher.getHttpResponse(response, reader), DT_SUCCESS);
    EXPECT_EQ(static_cast<int>(response->getStatus()), 101);
}

TEST_F(CHttpResponseFetcherTest, AnUploadCanWaitForContinueItselfAndThenReadTheFinalReply)
{
    const std::string cont = "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n";
    const std::string final = "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 4\r\n\r\nnope";
    // The second cut sends the two heads apart. The third delivers the interim head together with
    // "HTT", the first 3 bytes of the final one, which must be kept for the second call.
    for (const std::vector<std::size_t>& splits : {std::vector<std::size_t>{}, {cont.size()}, {cont.size() + 3}})
    {
        SCOPED_TRACE(splits.empty() ? "one read" : "two reads");
        OneReplyExchange exchange(cont + final, splits);
        CHttpResponseFetcher fetcher(exchange.session());
        Poco::Net::HTTPResponse* response = nullptr;
        IHttpResponseBodyFetcher* reader = nullptr;
        // The third argument makes the fetcher hand over an interim head, which it skips by
        // default.
        ASSERT_EQ(fetcher.getHttpResponse(response, reader, true), DT_SUCCESS);
        EXPECT_EQ(static_cast<int>(response->getStatus()), 100);
        // Starts at 1 so that the 0 below must come from the reader: an interim head has no body.
        std::uint64_t size = 1;
        IHttpResponseBodyFetcher::DataType type = IHttpResponseBodyFetcher::DataTypeChunk;
        ASSERT_EQ(reader->getNextDataPortionSpec(size, type), DT_SUCCESS);
        EXPECT_EQ(size, 0u);

        // The same fetcher is called again, since bytes received beyond the interim head must
        // reach this call. Both pointers are passed in again and should be used only as this call
        // leaves them.
        ASSERT_EQ(fetcher.getHttpResponse(response, reader, true), DT_SUCCESS);
        EXPECT_EQ(static_cast<int>(response->getStatus()), 417);
        EXPECT_FALSE(response->has("X-Interim"));
        std::string body;
        EXPECT_EQ(CFullHttpBodyRetrieverString(reader).getFullBodyData(body), DT_SUCCESS);
        EXPECT_EQ(body, "nope");
    }
}

// Asking for interim heads allows one but doesn't require it. An upload must therefore look at the
// status, because the first head it gets may already be the final reply.
TEST_F(CHttpResponseFetcherTest, WaitingForAnInterimHeadAlsoTakesTheFinalOne)
{
    OneReplyExchange exchange("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    CHttpResponseFetcher fetcher(exchange.session());
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* reader = nullptr;
    ASSERT_EQ(fetcher.getHttpResponse(response, reader, true), DT_SUCCESS);
    EXPECT_EQ(static_cast<int>(response->getStatus()), 200);
    std::string body;
    EXPECT_EQ(CFullHttpBodyRetrieverString(reader).getFullBodyData(body), DT_SUCCESS);
    EXPECT_EQ(body, "ok");
}

TEST_F(CHttpResponseFetcherTest, ABodyBeyondTheRetrieversLimitIsRefusedWithoutBeingHeld)
{
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The limit is 10 bytes and is inclusive. Announced sizes count before their data arrives: the
    // row with chunks of 5 and 6 is refused at 11 although the second chunk's data is never sent.
    // Without a length only the received bytes can be counted, so the eleventh one causes the
    // refusal.
    const BodyCase cases[] = {
        {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", {}, true, 0, "0123456789"},
        // The peer sends no body: the length alone refuses it, without waiting for bytes.
        {"length beyond the limit",
         "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
         {},
         true,
         DT_ERR_HTTP_REFUSED,
         kUntouched},
        {"no length, ends at the limit", "HTTP/1.1 200 OK\r\n\r\n0123456789", {}, false, 0, "0123456789"},
        {"no length, one byte more", "HTTP/1.1 200 OK\r\n\r\n0123456789a", {}, false, DT_ERR_HTTP_REFUSED, kUntouched},
        {"chunks up to the limit", chunked + "5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n", {}, true, 0, "0123456789"},
        {"a chunk beyond the limit", chunked + "5\r\n01234\r\n6\r\n", {}, true, DT_ERR_HTTP_REFUSED, kUntouched},
    };
    for (const BodyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string body = kUntouched;
        // The time-out of 20000 ms leaves room for a refusal to come first. A reader that waited
        // for the announced bytes would return a time-out instead and fail the row.
        EXPECT_EQ(exchange(c.reply, c.splits, c.keepOpen, body, 20000, 10), c.result);
        EXPECT_EQ(body, c.body);
    }
}
