/*
 * Runs CSimpleFileUploader over a real connection to a scripted peer and checks three things: the
 * bytes the peer received, the code doUpload returned, and the text in the log. Each test writes a
 * file into a temporary folder, tells the peer what to read and reply, and uploads, mostly through
 * the fixture's upload helper. The logger and the global configuration are shared by the whole
 * process, so the fixture points them at its own folder before each test and resets them
 * afterwards.
 */
#include "bm-transfers/DataTransport/CSimpleFileUploader.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TempDir.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;
using bremmel_test::readFile;
using bremmel_test::writeFile;

namespace
{

std::string reply(int status, const std::string& reason, const std::string& body)
{
    // The length is taken from the body, so the reader knows where the reply ends without the
    // connection being closed.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The head and the body of what the peer received on its first connection.
struct Received
{
    std::string head;
    std::string body;
};
Received split(const std::string& bytes)
{
    // The blank line stays with the head, so even the last header can be searched for together
    // with its line end. Without a blank line everything counts as head and the body is empty.
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return Received{bytes, std::string()};
    return Received{bytes.substr(0, end + 4), bytes.substr(end + 4)};
}

class CSimpleFileUploaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old logger goes before the path changes and a new one is fetched after it, so that
        // logText finds this test's lines in m_logDir.
        CLogger::uninitialize();
        CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
        config->setAppFilesPath(std::wstring(m_logDir.path().begin(), m_logDir.path().end()));
        config->setProxyServerCheckEnabled(false);
        CLogger::getInstance()->setVerbose(true);
        ASSERT_TRUE(CSingleton<CCurlInitializer>::getInstance()->initialize());
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the logger is shut down while its folder still
        // exists.
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return readFile(m_logDir.file("bm_transfers.log")); }

    // Uploads the file to the peer and reads the reply's body when the upload succeeded.
    dt_error upload(ScriptedPeer& peer, const std::string& path, bool post, std::string& replyBody,
                    const std::vector<std::pair<std::string, std::string>>& headers = {})
    {
        CSimpleFileUploader uploader(peer.url("/api/v2/uploads.json?filename=a.zip"), path);
        IHttpResponseBodyFetcher* body = nullptr;
        dt_error result = uploader.doUpload(body, headers, post);
        // After a failure the fetcher is not touched and replyBody keeps what the caller had in
        // it.
        if (result == DT_SUCCESS)
        {
            EXPECT_NE(body, nullptr);
            EXPECT_EQ(CFullHttpBodyRetrieverString(body).getFullBodyData(replyBody), DT_SUCCESS);
        }
        return result;
    }

    bremmel_test::TempDir m_logDir;
    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(CSimpleFileUploaderTest, SendsTheWholeFileAsTheBodyAndHandsBackTheReply)
{
    // One byte more than a read piece, so the file goes in two reads.
    std::string bytes(CSimpleFileUploader::READ_BUFFER_SIZE + 1, '\0');
    // i * 7 alone repeats every 256 bytes; i / 251 shifts it a little further each 251 bytes. Byte
    // 0 is 0, but byte 256 is 1793, stored as 1, so a lost or doubled piece shows.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    writeFile(m_dir.file("app_files.zip"), bytes);
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readRequest().send(reply(201, "Created", "{\"ok\":1}")));

    std::string replyBody;
    // The same header is given twice: the later value must be sent and the earlier one must not
    // appear at all.
    ASSERT_EQ(upload(peer, m_dir.file("app_files.zip"), true, replyBody,
                     {{"Content-Type", "text/plain"}, {"Content-Type", "application/binary"}}),
              DT_SUCCESS);

    EXPECT_EQ(replyBody, "{\"ok\":1}");
    Received received = split(peer.received(0));
    // rfind with position 0 can match only at the start, so a result of 0 means the head begins
    // with this text.
    EXPECT_EQ(received.head.rfind("POST /api/v2/uploads.json?filename=a.zip HTTP/1.1\r\n", 0), 0u) << received.head;
    // The read piece of 102400 bytes plus the one extra byte.
    EXPECT_NE(received.head.find("Content-Length: 102401\r\n"), std::string::npos) << received.head;
    EXPECT_NE(received.head.find("Content-Type: application/binary\r\n"), std::string::npos) << received.head;
    EXPECT_EQ(received.head.find("text/plain"), std::string::npos) << received.head;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on a mismatch.
    EXPECT_TRUE(received.body == bytes);
}

TEST_F(CSimpleFileUploaderTest, EmptyFileSendsAHeadWithLengthZeroAndNoBody)
{
    writeFile(m_dir.file("empty"), "");
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().send(reply(200, "OK", "")));

    // The old text shows that an empty reply body clears the string and does not leave it as it
    // was.
    std::string replyBody = "stale";
    ASSERT_EQ(upload(peer, m_dir.file("empty"), false, replyBody), DT_SUCCESS);

    EXPECT_EQ(replyBody, "");
    Received received = split(peer.received(0));
    EXPECT_EQ(received.head.rfind("PUT ", 0), 0u) << received.head;
    EXPECT_NE(received.head.find("Content-Length: 0\r\n"), std::string::npos) << received.head;
    EXPECT_EQ(received.body, "");
}

TEST_F(CSimpleFileUploaderTest, StatusOf300OrMoreAnswers14)
{
    writeFile(m_dir.file("f"), "abc");
    // The cases lie on both sides of the limit: 299 still succeeds and 302 fails. The 302 reply
    // carries no Location header, so there is nowhere to go on to.
    struct Case
    {
        int status;
        const char* reason;
        dt_error expected;
    } cases[] = {{200, "OK", 0}, {201, "Created", 0}, {299, "Odd", 0}, {302, "Found", 14}, {413, "Too Large", 14},
                 {500, "Internal Server Error", 14}};
    for (const Case& c : cases)
    {
        ScriptedPeer peer;
        peer.onConnection(PeerScript().readRequest().send(reply(c.status, c.reason, "x")));
        std::string replyBody;
        EXPECT_EQ(upload(peer, m_dir.file("f"), true, replyBody), c.expected) << c.status;
    }
    // The log runs through all the cases, so the line for 413 is still there after the 500 that
    // followed it.
    EXPECT_NE(logText().find("Error uploading file, invalid HTTP status: 413"), std::string::npos) << logText();
}

TEST_F(CSimpleFileUploaderTest, FileThatCannotBeReadFailsAfterTheHeadAndNothingIsReported)
{
    // Tests run as root, so the file's mode cannot keep it closed: a socket cannot be opened as a
    // file at all, and a folder opens but cannot be read.
    const std::string socketPath = m_dir.file("sock");
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must fit into sun_path: a longer one would be cut, the socket would get another
    // name, and the upload would meet a missing file.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    // Binding is enough to create the entry in the folder; nothing has to listen on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    Poco::File(m_dir.file("folder")).createDirectories();
    writeFile(m_dir.file("folder/inside"), "x");

    // 9 is the answer when the file cannot be opened, 2 when it opens but its first read fails.
    struct Case
    {
        std::string path;
        dt_error expected;
    } cases[] = {{socketPath, 9}, {m_dir.file("folder"), 2}};
    for (const Case& c : cases)
    {
        ScriptedPeer peer;
        // The peer waits for the head only, because the body never comes.
        peer.onConnection(PeerScript().readHead().send(reply(200, "OK", "")));
        std::string replyBody;
        EXPECT_EQ(upload(peer, c.path, true, replyBody), c.expected) << c.path;
        // Makes sure the peer is done with the connection before its received bytes are checked.
        ASSERT_TRUE(peer.waitForFinished(1));
        EXPECT_EQ(peer.received(0).rfind("POST ", 0), 0u) << c.path;
    }
    ::close(fd);
}

TEST_F(CSimpleFileUploaderTest, MissingFileThrowsBeforeTheHeadIsSent)
{
    ScriptedPeer peer;
    peer.onConnection(PeerScript().holdOpen());
    CSimpleFileUploader uploader(peer.url("/up"), m_dir.file("gone"));
    IHttpResponseBodyFetcher* body = nullptr;
    // The exception leaves doUpload uncaught, so a caller has to handle it besides the error code.
    // The empty text below shows that not even the request line went out.
    EXPECT_THROW(uploader.doUpload(body, {}, true), Poco::FileNotFoundException);
    EXPECT_EQ(peer.received(0), "");
}

TEST_F(CSimpleFileUploaderTest, RefusedConnectionIsLoggedWithTheCheckLine)
{
    writeFile(m_dir.file("f"), "abc");
    std::string url;
    {
        // The peer ends with this block, so the URL keeps a port on which nothing listens any
        // more.
        ScriptedPeer closed;
        url = closed.url("/up");
    }
    CSimpleFileUploader uploader(url, m_dir.file("f"));
    IHttpResponseBodyFetcher* body = nullptr;
    EXPECT_NE(uploader.doUpload(body, {}, true), DT_SUCCESS);
    // The line number in the log is left out of the check, since it moves with each edit of the
    // uploader.
    EXPECT_NE(logText().find("Error check failed in file: "), std::string::npos) << logText();
    EXPECT_NE(logText().find(", function: doUpload, line: "), std::string::npos) << logText();
}
