/*
 * Runs the curl helpers over real sockets against a peer that follows a script, and checks the
 * result code together with the byte count, since a read can time out and still deliver data. The
 * helper tests first call the fixture's connect(), which fills the handle and socket they pass on
 * and sends a request head so that the peer gets past readHead(). The last test leaves the
 * fixture's handle alone and drives a whole session instead, with the low descriptors used up.
 */
#include "bm-transfers/Http/CurlHelper.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;

namespace
{

class CurlHelperTest : public bremmel_test::HttpTest
{
protected:
    // A connected loan and its socket.
    void connect(ScriptedPeer& peer)
    {
        m_handle = std::make_unique<CCurlCachedHandle>(curl_helper::init(peer.url("/")));
        // A fatal assertion leaves only this function, not the test that called it.
        ASSERT_EQ(curl_helper::connect(*m_handle, peer.url("/"), 5000, false), DT_SUCCESS);
        curl_socket_t socket = CURL_SOCKET_BAD;
        ASSERT_EQ(curl_easy_getinfo(m_handle->get(), CURLINFO_ACTIVESOCKET, &socket), CURLE_OK);
        m_socket = socket;
        std::size_t sent = 0;
        // The request is 18 bytes long: 14 for "GET / HTTP/1.1" and 4 for the two line ends.
        // Without it the peer would stay in readHead() and never send its part.
        ASSERT_EQ(curl_helper::sendBytes(*m_handle, m_socket, "GET / HTTP/1.1\r\n\r\n", 18, sent, 5000), DT_SUCCESS);
        ASSERT_EQ(sent, 18u);
    }

    std::unique_ptr<CCurlCachedHandle> m_handle;
    long m_socket = -1;
};

} // namespace

TEST_F(CurlHelperTest, AReadReturnsWhatArrivedAtTheNextReadinessOrTimesOutWithIt)
{
    const std::string first(300, 'a');
    {
        // 300 bytes waiting, nothing more: one wait, then 15 with the 300.
        ScriptedPeer peer;
        peer.onConnection(PeerScript().readHead().send(first).holdOpen());
        connect(peer);
        // With room for 1000 bytes the 300 cannot fill the buffer, so the read has a reason to go
        // on waiting.
        char buffer[1000];
        std::size_t received = 0;
        EXPECT_EQ(curl_helper::receiveBytes(*m_handle, m_socket, buffer, sizeof(buffer), received, 200, false),
                  DT_ERR_TIMEOUT);
        // The count is valid although the call answered a timeout; a caller that dropped the
        // buffer on DT_ERR_TIMEOUT would lose 300 bytes.
        EXPECT_EQ(std::string(buffer, received), first);
        // The handle is a fixture member and would outlive this block's peer, so it is given up
        // while the peer still exists.
        m_handle.reset();
    }
    {
        // More bytes during the wait: 0 with the first ones at once; the newer ones come with the next call.
        ScriptedPeer peer;
        peer.onConnection(PeerScript().readHead().send(first).pause(200).send("later").holdOpen());
        connect(peer);
        char buffer[1000];
        std::size_t received = 0;
        std::string got;
        // TCP may hand over the 300 bytes in several pieces, so they are added up. The pause in
        // the script keeps "later" apart from them.
        while (got.size() < first.size())
        {
            ASSERT_EQ(curl_helper::receiveBytes(*m_handle, m_socket, buffer, sizeof(buffer), received, 5000, false),
                      DT_SUCCESS);
            got.append(buffer, received);
        }
        EXPECT_EQ(got, first);
        // Nothing follows "later", so this call runs into its 200 ms limit and reports the five
        // bytes together with the timeout.
        EXPECT_EQ(curl_helper::receiveBytes(*m_handle, m_socket, buffer, sizeof(buffer), received, 200, false),
                  DT_ERR_TIMEOUT);
        EXPECT_EQ(std::string(buffer, received), "later");
        m_handle.reset();
    }
}

TEST_F(CurlHelperTest, AClosedConnectionAnswersConnectionClosedAfterTheLastBytes)
{
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().send("tail").close());
    connect(peer);
    char buffer[100];
    std::size_t received = 0;
    std::string got;
    dt_error rc;
    // The loop ends at the first result that is not a success and does not append what that call
    // received. "tail" must therefore have come with a successful call, before the close was
    // reported.
    while ((rc = curl_helper::receiveBytes(*m_handle, m_socket, buffer, sizeof(buffer), received, 5000, false)) ==
           DT_SUCCESS)
        got.append(buffer, received);
    EXPECT_EQ(rc, DT_ERR_CONNECTION_CLOSED);
    EXPECT_EQ(got, "tail");
}

TEST_F(CurlHelperTest, ASocketOfMinusOneIsAWaitError)
{
    ScriptedPeer peer;
    peer.onConnection(PeerScript().readHead().holdOpen());
    connect(peer);
    // The odd start value shows whether the count is written: it must still be 7 after the failed
    // wait.
    std::size_t sent = 7;
    EXPECT_EQ(curl_helper::sendBytes(*m_handle, -1, "x", 1, sent, 100), DT_ERR_FAILED);
    EXPECT_EQ(sent, 7u);
    const std::string log = logText();
    // Both levels have to log: the wait names the bad descriptor, the send says what it was doing.
    EXPECT_NE(log.find("wait_on_socket: socket descriptor is -1. Connection seems to be closed."), std::string::npos);
    EXPECT_NE(log.find("Error waiting on socket while sending"), std::string::npos);
}

TEST_F(CurlHelperTest, ConnectionsWorkOnDescriptorsAbove1024)
{
    // An fd_set commonly holds descriptors 0 to 1023 only, so code that waited with select() could
    // not serve the sockets of this test.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    if (limit.rlim_cur < 1200)
    {
        // A process may raise its soft limit up to the hard one. With 1024 soft and 4096 hard this
        // gives 2048; with 1100 hard it gives 1100 and the test is skipped.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "the process may not hold 1200 descriptors";
    std::vector<int> fillers;
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    // Duplicating with a minimum of 0 takes the lowest free number, so the loop also fills gaps
    // and ends once 1100 is reached or a duplicate fails. Sockets opened afterwards get higher
    // numbers, and a limit of 1200 leaves about a hundred for them.
    for (int fd = devNull; fd >= 0 && fd < 1100;)
    {
        fd = ::fcntl(devNull, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0)
            fillers.push_back(fd);
    }
    {
        ScriptedPeer peer;
        // The pause makes it likely that the session really waits on its high descriptor instead
        // of finding the reply already there.
        peer.onConnection(PeerScript().readRequest().pause(100).send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        CCurlSession session;
        ASSERT_EQ(session.connect(peer.url("/"), false), DT_SUCCESS);
        Poco::Net::HTTPRequest request("GET", "/");
        ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
        Poco::Net::HTTPResponse response;
        std::vector<char> surplus;
        EXPECT_EQ(session.receiveResponse(response, surplus), DT_SUCCESS);
        EXPECT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_OK);
    }
    for (int fd : fillers)
        ::close(fd);
    ::close(devNull);
    // The limit belongs to the whole process, so later tests would otherwise run with the raised
    // one.
    setrlimit(RLIMIT_NOFILE, &saved);
}
