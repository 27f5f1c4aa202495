/*
 * Tests FakeService over real sockets: uploads in parts, ranged downloads, signed URLs, scripted
 * faults, the request recorder and seeded fault storms. RawClient sends and reads plain bytes, and
 * exchange builds one whole request on top of it. The fixture starts a service with bucket b1 and
 * token t1 for each test; tests then talk to its port or reach into state(), faults() and
 * recorder() directly. Object and part URLs come out of API replies, and targetOf cuts them down
 * to what a request line needs.
 */
#include "tools/fake-service/FakeService.h"
#include "tests/support/Wait.h"
#include "tools/fake-service/PercentCoding.h"

#include <Poco/MD5Engine.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <json/reader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace fake_service;

namespace
{

// A plain HTTP/1.1 exchange over one socket, so that tests see every byte the double answers.
class RawClient
{
public:
    explicit RawClient(unsigned short port) : m_socket(Poco::Net::SocketAddress("127.0.0.1", port))
    {
        // The limit for one read. A silent service ends a read after ten seconds instead of
        // hanging the test.
        m_socket.setReceiveTimeout(Poco::Timespan(10, 0));
    }
    void send(const std::string& bytes)
    {
        // sendBytes may take fewer bytes than offered, so the loop goes on from where the last
        // call stopped.
        std::size_t sent = 0;
        while (sent < bytes.size())
            sent += static_cast<std::size_t>(
                m_socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent)));
    }
    // Reads until the head of one response is in; answers the head, keeps what follows.
    std::string readHead()
    {
        while (m_buffer.find("\r\n\r\n") == std::string::npos)
        {
            if (!readSome())
                break;
        }
        // Searched again because the loop also ends when the connection does. An incomplete head
        // then gives an empty string, and the bytes read stay in the buffer.
        const std::size_t end = m_buffer.find("\r\n\r\n");
        if (end == std::string::npos)
            return std::string();
        // The 4 is the length of the blank line's "\r\n\r\n". It stays with the head, so the last
        // header still ends in "\r\n" for headerValue, and the buffer begins with the body.
        std::string head = m_buffer.substr(0, end + 4);
        m_buffer.erase(0, end + 4);
        return head;
    }
    // Uses up what readHead left over before it reads the socket. The answer is shorter than asked
    // when the connection ends early.
    std::string readBody(std::size_t length)
    {
        while (m_buffer.size() < length && readSome())
        {}
        std::string body = m_buffer.substr(0, length);
        m_buffer.erase(0, body.size());
        return body;
    }
    // Everything until the double closes the connection.
    std::string readToEnd()
    {
        while (readSome())
        {}
        std::string all;
        all.swap(m_buffer);
        return all;
    }

private:
    // Adds one read to the buffer; false means that no more will be had. A close, a reset and a
    // timeout all look the same to the callers.
    bool readSome()
    {
        char chunk[4096];
        int n = 0;
        try
        {
            n = m_socket.receiveBytes(chunk, sizeof(chunk));
        }
        catch (const Poco::Exception&)
        {
            return false; // a reset ends the reply like a close
        }
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    Poco::Net::StreamSocket m_socket;
    std::string m_buffer;
};

std::string md5Of(const std::string& bytes)
{
    return ServiceState::md5Hex(bytes);
}

// Answers an empty string for a header that is absent. The name is matched as written, case
// included, and the line break before it keeps a name from matching inside a longer one: "Length"
// does not find "Content-Length".
std::string headerValue(const std::string& head, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string statusLine(const std::string& head)
{
    return head.substr(0, head.find("\r\n"));
}

// One request with a body and Content-Length; answers {head, body}.
std::pair<std::string, std::string> exchange(unsigned short port, const std::string& method, const std::string& target,
                                             const std::string& body, const std::string& extraHeaders = "")
{
    // A new connection for each call, so replies cannot run into one another. Every line in
    // extraHeaders has to bring its own "\r\n".
    RawClient client(port);
    client.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
    std::string head = client.readHead();
    const std::string length = headerValue(head, "Content-Length");
    // A reply without Content-Length is taken as one without a body. Reading to the end instead
    // would wait for a close that a kept-alive connection does not bring.
    std::string reply = client.readBody(length.empty() ? 0 : std::stoul(length));
    return {head, reply};
}

Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

class FakeServiceTest : public ::testing::Test
{
protected:
    // The bucket is put into the state directly, so no request of the setup shows up in the
    // recorder's count.
    void SetUp() override
    {
        m_service.start();
        Bucket bucket;
        bucket.id = "b1";
        bucket.token = "t1";
        m_service.state().addBucket(bucket);
    }

    // Opens a multi-part upload of two parts; answers the reply.
    Json::Value initialize(std::uint64_t first, std::uint64_t second)
    {
        // Parts are numbered from 1 and the total is their sum: initialize(5, 3) announces part 1
        // with 5 bytes, part 2 with 3 and a size of 8.
        const std::string body = "{\"bucketId\":\"b1\",\"fileId\":\"f1\",\"md5Digest\":null,\"parts\":["
                                 "{\"md5Digest\":null,\"number\":1,\"size\":" +
                                 std::to_string(first) +
                                 "},{\"md5Digest\":null,\"number\":2,\"size\":" + std::to_string(second) +
                                 "}],\"size\":" + std::to_string(first + second) +
                                 ",\"token\":\"t1\",\"uploadId\":null,\"uploader\":\"DESKTOP\"}\n";
        auto reply = exchange(m_service.port(), "POST", "/api/v2/bucket/b1/file/f1/upload/multipart/initialize", body);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // answer one.
        EXPECT_EQ("HTTP/1.1 200 OK", statusLine(reply.first));
        return parse(reply.second);
    }

    // "/parts/..." target of a URL the double handed out.
    static std::string targetOf(const std::string& url) { return url.substr(url.find('/', url.find("://") + 3)); }

    FakeService m_service;
};

} // namespace

TEST_F(FakeServiceTest, PartPutWithExpectContinueStoresTheBytesAndAnswersTheQuotedMd5)
{
    const Json::Value init = initialize(5, 3);
    ASSERT_EQ(2u, init["partUploadDetails"].size());
    // The list of details counts from 0, so entry 0 belongs to part number 1.
    const std::string target = targetOf(init["partUploadDetails"][0]["url"].asString());

    RawClient client(m_service.port());
    // Only the head goes out. The five bytes are held back until the interim 100 reply, as a
    // client that expects 100-continue does.
    client.send("PUT " + target +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 100 Continue", statusLine(client.readHead()));
    client.send("hello");
    const std::string head = client.readHead();
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(head));
    // The header carries the digest in double quotes, as HTTP writes an ETag.
    EXPECT_EQ("\"" + md5Of("hello") + "\"", headerValue(head, "ETag"));

    const auto upload = m_service.state().upload(init["uploadId"].asString());
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->parts.at(1).received);
    EXPECT_EQ("hello", upload->parts.at(1).bytes);
    // The bytes went to part 1 alone; part 2 stays open until its own PUT.
    EXPECT_FALSE(upload->parts.at(2).received);
}

TEST_F(FakeServiceTest, CompletedMultipartUploadIsServedWithItsEtagFormAndManifest)
{
    const Json::Value init = initialize(5, 3);
    const std::string uploadId = init["uploadId"].asString();
    const std::string parts[] = {"hello", "abc"};
    // The loop index picks both the part's URL and its bytes, so "hello" goes to part 1 with 5
    // bytes and "abc" to part 2 with 3.
    for (int i = 0; i < 2; ++i)
    {
        auto put = exchange(m_service.port(), "PUT", targetOf(init["partUploadDetails"][i]["url"].asString()), parts[i],
                            "Content-Type: application/octet-stream\r\n");
        ASSERT_EQ("HTTP/1.1 200 OK", statusLine(put.first));
    }
    auto complete =
        exchange(m_service.port(), "POST", "/api/v2/bucket/b1/file/f1/upload/multipart/complete",
                 "{\"bucketId\":\"b1\",\"fileId\":\"f1\",\"numberOfParts\":2,\"token\":\"t1\",\"uploadId\":\"" +
                     uploadId + "\"}\n");
    ASSERT_EQ("HTTP/1.1 200 OK", statusLine(complete.first));
    EXPECT_EQ("f1", parse(complete.second)["file"]["id"].asString());

    const auto object = m_service.state().object("b1", "f1");
    ASSERT_TRUE(object);
    // The object holds the parts joined in the order of their numbers.
    EXPECT_EQ("helloabc", object->bytes);
    EXPECT_EQ(ServiceState::multipartETag({md5Of("hello"), md5Of("abc")}), object->eTag);
    // 32 hex digits and "-2" make 34 characters. The suffix is the number of parts, so this ETag
    // is not the MD5 of the whole content.
    EXPECT_EQ(34u, object->eTag.size());
    EXPECT_EQ("-2", object->eTag.substr(32));

    auto details = exchange(m_service.port(), "GET",
                            "/api/v2/bucket/b1/file/f1/download?action=DOWNLOAD&token=t1&redirect=false", "");
    const Json::Value reply = parse(details.second);
    // The member called md5Digest carries the ETag in its multi-part form. A client that compares
    // it with an MD5 of the file has to go by the manifest's parts instead.
    EXPECT_EQ(object->eTag, reply["file"]["md5Digest"].asString());
    auto manifest = exchange(m_service.port(), "GET", targetOf(reply["multipartManifestUrl"].asString()), "");
    const Json::Value parsed = parse(manifest.second);
    EXPECT_EQ(object->eTag, parsed["eTag"].asString());
    ASSERT_EQ(2u, parsed["parts"].size());
    // Index 1 is part number 2, whose three bytes are "abc".
    EXPECT_EQ(3u, parsed["parts"][1]["size"].asUInt64());
    EXPECT_EQ(2u, parsed["parts"][1]["number"].asUInt());
    EXPECT_EQ(md5Of("abc"), parsed["parts"][1]["eTag"].asString());
}

TEST_F(FakeServiceTest, RangedGetAnswersTheExactRangeOr416)
{
    m_service.state().putObject("b1", "f1", "0123456789");
    auto details = exchange(m_service.port(), "GET",
                            "/api/v2/bucket/b1/file/f1/download?action=DOWNLOAD&token=t1&redirect=false", "");
    const std::string target = targetOf(parse(details.second)["url"].asString());

    // The object has ten bytes, 0 to 9. An end past the last byte is cut back, so 8-20 gives 8-9,
    // and -3 means the last three, 7-9. A start at 10 lies just past the end and 5-2 runs
    // backwards; both get 416 with the total size and no body.
    struct Case
    {
        std::string range;
        std::string status;
        std::string body;
        std::string contentRange;
    } cases[] = {
        {"bytes=2-5", "HTTP/1.1 206 Partial Content", "2345", "bytes 2-5/10"},
        {"bytes=7-", "HTTP/1.1 206 Partial Content", "789", "bytes 7-9/10"},
        {"bytes=8-20", "HTTP/1.1 206 Partial Content", "89", "bytes 8-9/10"},
        {"bytes=-3", "HTTP/1.1 206 Partial Content", "789", "bytes 7-9/10"},
        {"bytes=10-12", "HTTP/1.1 416 Requested Range Not Satisfiable", "", "bytes */10"},
        {"bytes=5-2", "HTTP/1.1 416 Requested Range Not Satisfiable", "", "bytes */10"},
    };
    for (const Case& c : cases)
    {
        auto reply = exchange(m_service.port(), "GET", target, "", "Range: " + c.range + "\r\n");
        EXPECT_EQ(c.status, statusLine(reply.first)) << c.range;
        EXPECT_EQ(c.body, reply.second) << c.range;
        EXPECT_EQ(c.contentRange, headerValue(reply.first, "Content-Range")) << c.range;
    }
    // The signed URL serves again and again: the same target has just answered six ranged
    // requests.
    auto whole = exchange(m_service.port(), "GET", target, "");
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(whole.first));
    EXPECT_EQ("0123456789", whole.second);

    // Cutting at the question mark takes the signature off, and the bare path is refused. The name
    // ends in an underscore because unsigned is a keyword.
    auto unsigned_ = exchange(m_service.port(), "GET", target.substr(0, target.find('?')), "");
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusLine(unsigned_.first));
    // The target is the one that answered 200 above, so the 403 comes from the invalidation alone.
    m_service.invalidateSignedUrls();
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusLine(exchange(m_service.port(), "GET", target, "").first));
}

TEST_F(FakeServiceTest, ScriptedFaultsReplaceOrAlterTheReply)
{
    const std::string path = "/api/v2/bucket/b1";
    const std::string target = path + "?token=t1&detail=false";

    Fault status;
    status.status = 503;
    status.body.emplace("down");
    // The fault serves one request, so the second one gets the normal reply without any clearing.
    status.times = 1;
    m_service.setFault("GET", path, status);
    auto first = exchange(m_service.port(), "GET", target, "");
    EXPECT_EQ("HTTP/1.1 503 Service Unavailable", statusLine(first.first));
    EXPECT_EQ("down", first.second);
    auto second = exchange(m_service.port(), "GET", target, "");
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(second.first)) << "a fault for one request is used up";

    Fault members;
    // Members are named by their path from the top of the JSON reply, with dots between the
    // levels. The rest of the reply stays as the service made it.
    members.removeMembers = {"bucket.status"};
    members.setMembers = {{"bucket.id", Json::Value("other")}, {"bucket.created", Json::Value("soon")}};
    m_service.setFault("GET", path, members);
    const Json::Value altered = parse(exchange(m_service.port(), "GET", target, "").second);
    EXPECT_FALSE(altered["bucket"].isMember("status"));
    EXPECT_EQ("other", altered["bucket"]["id"].asString());
    // A value of another type can be put in, here a string, to see how a client takes a reply of
    // the wrong shape.
    EXPECT_TRUE(altered["bucket"]["created"].isString());
    // This fault was given no number of times, so it is taken away before the next one is set.
    m_service.faults().clear();

    Fault close;
    // The count starts at the status line, not at the body. "HTTP/1.1 200 OK" has 15 bytes and its
    // line break 2, which leaves 3 for "Con", the start of the next header.
    close.closeAfterBytes = 20;
    m_service.setFault("", path, close);
    RawClient closing(m_service.port());
    closing.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nCon", closing.readToEnd());
    m_service.faults().clear();

    Fault chunked;
    chunked.chunked = true;
    // An empty method takes in the GET below, and the path is given without its query.
    m_service.setFault("", path, chunked);
    RawClient chunks(m_service.port());
    // The request asks for a close, so that readToEnd finishes with the reply instead of waiting
    // for the read limit.
    chunks.send("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string head = chunks.readHead();
    EXPECT_EQ("chunked", headerValue(head, "Transfer-Encoding"));
    const std::string rest = chunks.readToEnd();
    // The body of a chunked reply ends with a chunk of size 0 and an empty line; the break in
    // front of the 0 closes the chunk before it.
    EXPECT_NE(std::string::npos, rest.find("\r\n0\r\n\r\n"));
}

TEST_F(FakeServiceTest, ScriptedStatusRefusesAnExpectedBodyWithoutContinue)
{
    const Json::Value init = initialize(5, 3);
    const std::string target = targetOf(init["partUploadDetails"][0]["url"].asString());
    Fault refuse;
    refuse.status = 403;
    // Faults go by the path, so the signature in the query is cut off first.
    m_service.setFault("PUT", target.substr(0, target.find('?')), refuse);

    RawClient client(m_service.port());
    client.send("PUT " + target +
                " HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    // The first head to come back is the refusal itself, with no 100 before it, and the client has
    // sent none of its five bytes.
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusLine(client.readHead()));
    EXPECT_FALSE(m_service.state().upload(init["uploadId"].asString())->parts.at(1).received);
}

TEST_F(FakeServiceTest, DelayedReplyEndsWhenTheServiceStops)
{
    Fault delay;
    // One minute is far beyond the ten seconds a read waits, so the delay cannot run out during
    // the test.
    delay.delayMs = 60000;
    // The star stands for the bucket's id, so the request for b1 falls under the fault.
    m_service.setFault("", "/api/v2/bucket/*", delay);
    RawClient client(m_service.port());
    client.send("GET /api/v2/bucket/b1?token=t1 HTTP/1.1\r\nHost: x\r\n\r\n");
    // The request is recorded before its delay begins. Waiting for the count makes sure that the
    // service is stopped while it holds a request and not before one came in.
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return m_service.recorder().count() == 1; }));
    m_service.stop();
    // The connection ends without a single byte: the held reply is dropped, not sent early.
    EXPECT_EQ("", client.readToEnd());
}

TEST_F(FakeServiceTest, RecorderKeepsTheRequestAsSentAndRoutesDecodeIds)
{
    Bucket odd;
    // The characters chosen mean something in a path or a query. An id that was decoded twice, or
    // not at all, would not find the bucket.
    odd.id = "a/b+c=&%";
    odd.token = "t/+=&%";
    m_service.state().addBucket(odd);
    const std::string target =
        "/api/v2/bucket/" + percentEncode(odd.id) + "?token=" + percentEncode(odd.token) + "&detail=false";
    // Spells the encoding out, so that the request does not rest on percentEncode alone: "/"
    // becomes %2F and "%" itself becomes %25.
    EXPECT_EQ("/api/v2/bucket/a%2Fb%2Bc%3D%26%25?token=t%2F%2B%3D%26%25&detail=false", target);
    auto reply = exchange(m_service.port(), "GET", target, "", "X-Probe: 1\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK", statusLine(reply.first));
    EXPECT_EQ(odd.id, parse(reply.second)["bucket"]["id"].asString());

    // Taken before the two requests further down, so it holds the one above and no other.
    const auto requests = m_service.recorder().requests();
    ASSERT_EQ(1u, requests.size());
    // The recorder gives back the request byte for byte, still encoded and with its headers in the
    // order exchange wrote them.
    EXPECT_EQ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nX-Probe: 1\r\n\r\n",
              requests[0].raw());

    auto wrongToken = exchange(m_service.port(), "GET", "/api/v2/bucket/b1?token=nope&detail=false", "");
    EXPECT_EQ("HTTP/1.1 401 Unauthorized", statusLine(wrongToken.first));
    EXPECT_EQ("bremmel.service.auth.InvalidTokenException", parse(wrongToken.second)["type"].asString());
    // The body is complete but for size. The service names the first thing it misses, and the test
    // holds it to that wording.
    auto missing = exchange(
        m_service.port(), "POST", "/api/v2/bucket/b1/file/f1/upload",
        "{\"bucketId\":\"b1\",\"fileId\":\"f1\",\"md5Digest\":null,\"token\":\"t1\",\"uploader\":\"DESKTOP\"}\n");
    EXPECT_EQ("HTTP/1.1 400 Bad Request", statusLine(missing.first));
    EXPECT_EQ("missing or invalid member: size", parse(missing.second)["message"].asString());
}

namespace
{

// The download URL the double hands out to a request that names this Host (and extra headers).
std::string downloadUrlFor(unsigned short port, const std::string& hostHeader, const std::string& extraHeaders = "")
{
    // Written by hand because exchange always sends a Host of its own, while the callers here want
    // to choose it or leave it out.
    RawClient client(port);
    client.send("GET /api/v2/bucket/b1/file/f1/download?token=t1&action=DOWNLOAD HTTP/1.1\r\n" + hostHeader +
                extraHeaders + "Connection: close\r\n\r\n");
    const std::string reply = client.readToEnd();
    const std::size_t body = reply.find("\r\n\r\n");
    // A reply without a complete head gives an empty URL, which then fails the caller's
    // comparison.
    return body == std::string::npos ? std::string() : parse(reply.substr(body + 4))["url"].asString();
}

} // namespace

// A client that reached the double under another name (through a proxy) is sent back the same way; a
// Host that is no plain host and port never reaches the URLs handed out.
TEST_F(FakeServiceTest, HandedOutUrlsFollowTheHostTheRequestReached)
{
    m_service.state().putObject("b1", "f1", "0123456789");
    // What the service uses when the Host is no help: its own base URL.
    const std::string own = m_service.baseUrl() + "/objects/b1/f1?";
    // The first five hosts are followed, port and IPv6 brackets included; a forwarded https is
    // taken over, while gopher falls back to http. The others get the service's own address: no
    // Host, a path or a user in it, a port above 65535 or an empty one, an open bracket, a space.
    const struct
    {
        std::string headers;
        std::string urlStart;
    } cases[] = {
        {"Host: proxy.test:3128\r\n", "http://proxy.test:3128/objects/b1/f1?signature="},
        {"Host: proxy.test\r\n", "http://proxy.test/objects/b1/f1?signature="},
        {"Host: [::1]:9000\r\n", "http://[::1]:9000/objects/b1/f1?signature="},
        {"Host: front.test\r\nX-Forwarded-Proto: https\r\n", "https://front.test/objects/b1/f1?signature="},
        {"Host: front.test\r\nX-Forwarded-Proto: gopher\r\n", "http://front.test/objects/b1/f1?signature="},
        {"", own},
        {"Host: evil.test/steal?\r\n", own},
        {"Host: user@evil.test\r\n", own},
        {"Host: evil.test:99999\r\n", own},
        {"Host: evil.test:\r\n", own},
        {"Host: [::1\r\n", own},
        {"Host: a b\r\n", own},
    };
    for (const auto& c : cases)
    {
        const std::string url = downloadUrlFor(m_service.port(), c.headers);
        // Position 0 means that the URL begins with the expected text. The signature behind it is
        // left out of the comparison.
        EXPECT_EQ(0u, url.find(c.urlStart)) << c.headers << " gave " << url;
        // The signature covers the path alone, so the URL works wherever it leads back to the double.
        EXPECT_EQ("0123456789", exchange(m_service.port(), "GET", targetOf(url), "").second) << c.headers;
    }
}

namespace
{

// How the double answered one request: "ok", "500", "drop" (nothing) or "cut" (body short of its length).
std::string outcomeOf(unsigned short port, const std::string& target)
{
    // The request asks for a close, so readToEnd returns when the service is done, whether the
    // reply is whole or not. A stalled reply arrives late but complete and therefore counts as
    // "ok".
    RawClient client(port);
    client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string reply = client.readToEnd();
    const std::size_t end = reply.find("\r\n\r\n");
    // Asked first, because an empty reply has no head either and would otherwise pass for "cut".
    if (reply.empty())
        return "drop";
    if (end == std::string::npos)
        return "cut";
    if (statusLine(reply) == "HTTP/1.1 500 Internal Server Error")
        return "500";
    // The head is taken up to and including the line break of its last header, which is enough for
    // headerValue to find each of them.
    const std::string length = headerValue(reply.substr(0, end + 2), "Content-Length");
    // What follows the blank line is the body. With the head's end at 100 and 140 bytes in all, 36
    // are body; a Content-Length of 50 makes that "cut".
    return reply.size() - end - 4 < std::stoul(length) ? "cut" : "ok";
}

} // namespace

// A storm faults about its share of the requests with every kind of fault; one seed gives the same
// storm again, another seed another; paths outside it are left alone; its counts add up.
TEST_F(FakeServiceTest, SeededStormFaultsAShareOfRequestsTheSameWayForOneSeed)
{
    const std::string target = "/api/v2/bucket/b1?token=t1";
    // One storm from its start: setting it begins the sequence and the counts anew, which is why
    // two runs with one seed can be compared. Requests go out one after another, so they meet the
    // storm in a fixed order, and a stall of 1 ms keeps 150 of them quick.
    auto run = [&](std::uint64_t seed) {
        FaultStorm storm;
        storm.seed = seed;
        storm.percent = 40;
        storm.stallMs = 1;
        storm.paths = {"/api/v2/bucket/"};
        m_service.faults().setStorm(storm);
        std::vector<std::string> outcomes;
        for (int i = 0; i < 150; ++i)
            outcomes.push_back(outcomeOf(m_service.port(), target));
        return outcomes;
    };
    const std::vector<std::string> first = run(7);
    // Read before the next run, whose setStorm would start the counts over.
    const FaultStormCounts counts = m_service.faults().stormCounts();
    EXPECT_EQ(150u, counts.requests);
    const auto count = [&](const char* outcome) {
        return static_cast<std::uint64_t>(std::count(first.begin(), first.end(), outcome));
    };
    // Drops, errors and truncations can be seen from outside, so the storm's counts must match
    // what the client saw. Stalls look like "ok" and can only be checked by their count.
    EXPECT_EQ(counts.drops, count("drop"));
    EXPECT_EQ(counts.errors, count("500"));
    EXPECT_EQ(counts.truncations, count("cut"));
    EXPECT_GT(counts.stalls, 0u);
    EXPECT_GT(counts.drops, 0u);
    EXPECT_GT(counts.errors, 0u);
    EXPECT_GT(counts.truncations, 0u);
    // 40 percent of 150 requests is 60. The limits of 30 and 90 leave room for chance, and as the
    // seed is fixed the outcome does not change from run to run.
    const std::uint64_t faulted = counts.drops + counts.errors + counts.stalls + counts.truncations;
    EXPECT_GE(faulted, 30u);
    EXPECT_LE(faulted, 90u);

    // Compares the whole list, so each request has to meet the same fate at the same place, not
    // just the same totals.
    EXPECT_EQ(first, run(7));
    EXPECT_NE(first, run(8));

    m_service.state().putObject("b1", "f1", "0123456789");
    // At 100 percent with every kind switched on, an "ok" for a path outside the storm cannot be
    // luck.
    m_service.faults().setStorm(FaultStorm{7, 100, true, true, true, true, 1, {"/api/v2/bucket/"}});
    // Signed here directly. Asking the API for a download URL would go through /api/v2/bucket/,
    // which the storm covers.
    const std::string object = "/objects/b1/f1?" + m_service.signQuery("/objects/b1/f1");
    EXPECT_EQ("ok", outcomeOf(m_service.port(), object));
    // Requests outside the storm's paths are not even counted.
    EXPECT_EQ(0u, m_service.faults().stormCounts().requests);
    // Clearing the faults ends the storm too: the target it covered answers normally again.
    m_service.faults().clear();
    EXPECT_EQ("ok", outcomeOf(m_service.port(), target));
}
