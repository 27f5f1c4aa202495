#include "tools/fake-service/StandaloneService.h"
#include "tests/support/TempDir.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <json/reader.h>
#include <json/writer.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace fake_service;

namespace
{

struct Reply
{
    int status = 0;
    std::string body;
    Json::Value json;
};

// One request to the double over a fresh connection, as a client of the service would send it.
Reply call(unsigned short port, const std::string& method, const std::string& target, const std::string& body = "",
           const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    // A server that stops answering ends in a Poco exception after 30 seconds, which fails the
    // test instead of hanging it.
    session.setTimeout(Poco::Timespan(30, 0));
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& header : headers)
        request.set(header.first, header.second);
    // Set after the caller's headers, so it replaces a Content-Length passed among them. A request
    // without a body goes out with length 0.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    Reply reply;
    // Poco hands back a 4xx status as a value and does not throw, which lets the tests compare it
    // with 401.
    reply.status = response.getStatus();
    std::ostringstream text;
    Poco::StreamCopier::copyStream(in, text);
    reply.body = text.str();
    // The parse result is ignored because downloads return plain bytes such as hello, which are no
    // JSON; those replies are checked through body.
    Json::Reader().parse(reply.body, reply.json);
    return reply;
}

// Strict, unlike the parsing in call(): a typing mistake in a test document throws
// std::runtime_error, which cannot be mistaken for the std::invalid_argument expected from
// seeding.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    if (!Json::Reader().parse(text, value))
        throw std::runtime_error("test document is no JSON: " + text);
    return value;
}

// first followed by the items of list; list as it is when it is neither null nor an array.
Json::Value prepended(const Json::Value& first, const Json::Value& list)
{
    // A null list is a member the document lacks, and it becomes an array holding first alone. A
    // wrong type such as {} passes through unchanged, so that the "must be an array" fault still
    // reaches seed().
    if (!list.isNull() && !list.isArray())
        return list;
    Json::Value result(Json::arrayValue);
    result.append(first);
    for (const Json::Value& item : list)
        result.append(item);
    return result;
}

// The target of a URL the double handed out (path and query, without the origin).
std::string targetOf(const std::string& url)
{
    return url.substr(url.find('/', url.find("://") + 3));
}

// GoogleTest builds a new fixture for each test, so buckets and users seeded in one test are not
// there in the next.
class StandaloneServiceTest : public ::testing::Test
{
protected:
    void start() { m_standalone.service().start(); }
    unsigned short port() { return m_standalone.service().port(); }

    StandaloneService m_standalone;
};

// The tests depend on these exact values: the 30 bytes of file-2 in parts of 10 give the three
// manifest parts, and file-1 has no partSize and so no manifest.
const char* const kSeed = R"({
    "users": [{"userId": "ann@example.test", "password": "secret"}],
    "buckets": [{"id": "bucket-1", "token": "token-1",
                 "files": [{"id": "file-1", "content": "hello"},
                           {"id": "file-2", "size": 30, "partSize": 10}]},
                {"id": "closed", "token": "token-2", "status": "COMPLETED", "uploadAllowed": false}]
})";

} // namespace

// Walks one upload from login to completion. Each step needs something from the reply before it:
// the login token authorises creating the bucket, the bucket's id and token announce the file, and
// that reply holds the file id and the upload URL.
TEST_F(StandaloneServiceTest, ASeededUserCreatesABucketAnnouncesAFileAndUploadsIt)
{
    m_standalone.seed(parse(kSeed));
    start();
    EXPECT_EQ(call(port(), "GET", "/health").json["status"], "ok");

    EXPECT_EQ(call(port(), "POST", "/login", R"({"userId":"ann@example.test","password":"wrong"})").status, 401);
    const Reply login = call(port(), "POST", "/login", R"({"userId":"ann@example.test","password":"secret"})");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::vector<std::pair<std::string, std::string>> auth = {{"x-bm-auth-token", login.json["token"].asString()}};

    const Reply created = call(port(), "POST", "/api/v2/bucket/message",
                               R"({"type":"message","uploader":"DESKTOP","files":[],"cloneFiles":[],)"
                               R"("recipients":[],"summary":"hi"})",
                               auth);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string bucketId = created.json["bucketId"].asString();
    const std::string token = created.json["token"].asString();
    // A new bucket never takes the place of a seeded one.
    EXPECT_NE(bucketId, "bucket-1");
    // Checked with ASSERT because the next line dereferences the result; a missing bucket then
    // ends the test instead of crashing the program.
    ASSERT_TRUE(m_standalone.service().state().bucket("bucket-1"));
    EXPECT_EQ(m_standalone.service().state().bucket("bucket-1")->token, "token-1");

    const Reply files = call(
        port(), "POST", "/api/v2/bucket/" + bucketId + "/files",
        R"({"bucketId":")" + bucketId + R"(","token":")" + token + R"(","files":[{"name":"a.txt","size":5}]})", auth);
    ASSERT_EQ(files.status, 200) << files.body;
    const Json::Value& file = files.json["files"][0];
    const std::string fileId = file["file"]["id"].asString();
    // The PUT carries no login token, just the target it was given. The body is five bytes long,
    // as announced with size 5.
    const Reply put = call(port(), "PUT", targetOf(file["uploadDetails"]["put"]["url"].asString()), "abcde",
                           {{"Content-Type", "application/octet-stream"}});
    EXPECT_EQ(put.status, 200) << put.body;
    ASSERT_TRUE(m_standalone.service().state().object(bucketId, fileId));
    EXPECT_EQ(m_standalone.service().state().object(bucketId, fileId)->bytes, "abcde");

    // Authorised by the bucket token in the body, without the login header. The GET that follows
    // shows that the new status was stored and not merely accepted.
    const Reply status = call(port(), "POST", "/api/v2/bucket/" + bucketId + "/status",
                              R"({"bucketId":")" + bucketId + R"(","token":")" + token + R"(","status":"COMPLETED"})");
    EXPECT_EQ(status.status, 200) << status.body;
    const Reply bucket = call(port(), "GET", "/api/v2/bucket/" + bucketId + "?token=" + token);
    EXPECT_EQ(bucket.json["bucket"]["status"], "COMPLETED") << bucket.body;

    // A seeded bucket keeps its status and refuses uploads as told.
    const Reply closed = call(port(), "GET", "/api/v2/bucket/closed?token=token-2");
    EXPECT_EQ(closed.json["bucket"]["status"], "COMPLETED") << closed.body;
    EXPECT_EQ(closed.json["bucket"]["uploadAllowed"], false) << closed.body;
}

// Compares a file seeded by its content with one seeded by its size, whose bytes the service makes
// up. Digests are checked against the bytes actually downloaded.
TEST_F(StandaloneServiceTest, SeededFilesDownloadWholeOrInPartsWithTheirManifest)
{
    m_standalone.seed(parse(kSeed));
    start();

    const Reply small =
        call(port(), "GET", "/api/v2/bucket/bucket-1/file/file-1/download?token=token-1&action=DOWNLOAD");
    ASSERT_EQ(small.status, 200) << small.body;
    EXPECT_EQ(small.json["file"]["md5Digest"], ServiceState::md5Hex("hello"));
    EXPECT_FALSE(small.json.isMember("multipartManifestUrl"));
    EXPECT_EQ(call(port(), "GET", targetOf(small.json["url"].asString())).body, "hello");

    const Reply parted =
        call(port(), "GET", "/api/v2/bucket/bucket-1/file/file-2/download?token=token-1&action=DOWNLOAD");
    ASSERT_EQ(parted.status, 200) << parted.body;
    const std::string bytes = call(port(), "GET", targetOf(parted.json["url"].asString())).body;
    // Generated content repeats the alphabet: 26 letters and then the first 4 again make 30 bytes.
    EXPECT_EQ(bytes, "abcdefghijklmnopqrstuvwxyzabcd");
    const Reply manifest = call(port(), "GET", targetOf(parted.json["multipartManifestUrl"].asString()));
    ASSERT_EQ(manifest.json["parts"].size(), 3u) << manifest.body;
    // Parts of 10 bytes put the third one at offset 20, so its eTag is the MD5 of "uvwxyzabcd".
    EXPECT_EQ(manifest.json["parts"][2]["eTag"], ServiceState::md5Hex(bytes.substr(20)));
    EXPECT_EQ(parted.json["file"]["md5Digest"], manifest.json["eTag"]);
}

// All cases run against one service that is not started until the end, so an entry left behind by
// any refused document would still show up.
TEST_F(StandaloneServiceTest, ADocumentWithAFaultIsRefusedWholeNamingTheMember)
{
    // named is looked for as a part of the exception's message, not compared with the whole. Users
    // and buckets are expected at index 1 because a valid entry is put in front at index 0; files
    // get no such entry and stay at index 0.
    const struct Case
    {
        const char* document;
        const char* named;
    } cases[] = {
        {R"([])", "document: must be an object"},
        {R"({"user": []})", "unknown member \"user\""},
        {R"({"users": {}})", "document.users: must be an array"},
        {R"({"users": [{"userId": "ann"}]})", "users[1].password: is missing"},
        {R"({"users": [{"userId": "", "password": "p"}]})", "users[1].userId: must be a non-empty text"},
        {R"({"buckets": [{"id": "b"}]})", "buckets[1].token: is missing"},
        {R"({"buckets": [{"id": "b", "token": "t", "status": "OPEN"}]})", "buckets[1].status: unknown status"},
        {R"({"buckets": [{"id": "b", "token": "t", "uploadAllowed": 1}]})", "buckets[1].uploadAllowed"},
        {R"({"buckets": [{"id": "b", "token": "t", "files": [{"id": "f"}]}]})",
         "buckets[1].files[0]: needs either \"content\" or \"size\""},
        {R"({"buckets": [{"id": "b", "token": "t", "files": [{"id": "f", "size": -1}]}]})",
         "buckets[1].files[0].size: must be a whole number"},
        {R"({"buckets": [{"id": "b", "token": "t", "files": [{"id": "f", "size": 2000000000}]}]})",
         "buckets[1].files[0].size: is larger than"},
        {R"({"buckets": [{"id": "b", "token": "t", "files": [{"id": "f", "content": "x", "partSize": 0}]}]})",
         "buckets[1].files[0].partSize: must be above 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.document);
        // A valid user and bucket ahead of the fault are not added either.
        Json::Value document = parse(c.document);
        // The [] case goes to seed() untouched, since an array has no members to set by name.
        if (document.isObject())
        {
            Json::Value user(Json::objectValue);
            user["userId"] = "early";
            user["password"] = "pw";
            Json::Value bucket(Json::objectValue);
            bucket["id"] = "early-bucket";
            bucket["token"] = "t";
            document["users"] = prepended(user, document["users"]);
            document["buckets"] = prepended(bucket, document["buckets"]);
        }
        try
        {
            m_standalone.seed(document);
            // Reached when seed() did not throw. The failure is recorded and the state checks
            // below still run.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        EXPECT_FALSE(m_standalone.service().state().bucket("early-bucket"));
        EXPECT_FALSE(m_standalone.service().state().bucket("b"));
    }
    start();
    // Seeded users are checked through a login: had one case added "early", this password would be
    // accepted. One request covers all the cases above.
    EXPECT_EQ(call(port(), "POST", "/login", R"({"userId":"early","password":"pw"})").status, 401);
}

// Both refusals must name the path, so that a user can tell which file is at fault. The valid file
// afterwards shows that the same service can still be seeded after them.
TEST_F(StandaloneServiceTest, ASeedFileThatIsMissingOrNoJsonIsRefused)
{
    bremmel_test::TempDir dir;
    // Cut off inside the users array, so the file can be read but not parsed; missing.json is
    // never written.
    bremmel_test::writeFile(dir.file("broken.json"), "{\"users\": [");
    for (const std::string& path : {dir.file("missing.json"), dir.file("broken.json")})
    {
        SCOPED_TRACE(path);
        try
        {
            m_standalone.seedFile(path);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    bremmel_test::writeFile(dir.file("seed.json"), kSeed);
    m_standalone.seedFile(dir.file("seed.json"));
    // "closed" is the last bucket in kSeed, so finding it shows that the list was taken to its
    // end.
    EXPECT_TRUE(m_standalone.service().state().bucket("closed"));
}
