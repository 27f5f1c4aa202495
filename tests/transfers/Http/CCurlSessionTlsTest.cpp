/*
 * Runs CCurlSession against a local TLS peer and checks which server certificates it accepts and
 * which protocol gets negotiated. The CA file in the global config decides what is trusted, so a
 * test sets it first, then has connectTo start a peer with an issued certificate, connect a new
 * session and make one exchange. That setting is shared by the whole process and is reset after
 * each test.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TlsTestCa.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;
using bremmel_test::TlsTestCa;

namespace
{

class CCurlSessionTlsTest : public bremmel_test::HttpTest
{
protected:
    void TearDown() override
    {
        // The setting lives in a singleton and would outlast the test, naming the CA file of a
        // fixture that no longer exists.
        CBmTransfersGlobalConfig::getInstance()->setCaFile("");
        bremmel_test::HttpTest::TearDown();
    }

    // Connects to a TLS peer showing `server` and, when that works, makes one exchange.
    dt_error connectTo(const TlsTestCa::ServerFiles& server, std::string* reply = nullptr, bool preferHttp2 = false,
                       std::string* protocol = nullptr)
    {
        ScriptedPeer::Options options;
        options.preferHttp2 = preferHttp2;
        options.certFile = server.certFile;
        options.keyFile = server.keyFile;
        ScriptedPeer peer(options);
        peer.onConnection(PeerScript().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure"));
        CCurlSession session;
        // A refused handshake ends here, before a request is sent. After this point problems are
        // reported through EXPECT only, so a DT_SUCCESS result means no more than that the connect
        // worked.
        const dt_error rc = session.connect(peer.url("/tls"), false);
        if (rc != DT_SUCCESS)
            return rc;
        Poco::Net::HTTPRequest request("GET", "/");
        EXPECT_EQ(session.sendRequest(request), DT_SUCCESS);
        Poco::Net::HTTPResponse response;
        std::vector<char> surplus;
        EXPECT_EQ(session.receiveResponse(response, surplus), DT_SUCCESS);
        // Body bytes that came in together with the head are in surplus, so the loop fetches only
        // what is still missing from the 6 bytes of "secure".
        std::string body(surplus.begin(), surplus.end());
        char buffer[16];
        while (body.size() < 6)
        {
            std::size_t n = 0;
            if (session.receiveBytes(buffer, sizeof(buffer), n) != DT_SUCCESS)
                break;
            body.append(buffer, n);
        }
        if (reply)
            *reply = body;
        EXPECT_TRUE(peer.handshakeDone(0));
        if (protocol)
            *protocol = peer.negotiatedProtocol(0);
        return DT_SUCCESS;
    }

    // GoogleTest builds a new fixture for each test, so no test depends on certificates issued in
    // another.
    TlsTestCa m_ca;
};

} // namespace

TEST_F(CCurlSessionTlsTest, ACertificateOfTheConfiguredCaForThisHostIsAccepted)
{
    CBmTransfersGlobalConfig::getInstance()->setCaFile(m_ca.caFile());
    std::string reply;
    EXPECT_EQ(connectTo(m_ca.issue("127.0.0.1", {"IP:127.0.0.1", "DNS:localhost"}), &reply), DT_SUCCESS);
    EXPECT_EQ(reply, "secure");
}

TEST_F(CCurlSessionTlsTest, AServerThatPrefersHttp2StillGetsHttp11)
{
    // The library writes HTTP/1.1 itself; a connection that negotiated HTTP/2 would carry garbage.
    CBmTransfersGlobalConfig::getInstance()->setCaFile(m_ca.caFile());
    std::string reply;
    std::string protocol;
    EXPECT_EQ(connectTo(m_ca.issue("127.0.0.1", {"IP:127.0.0.1"}), &reply, true, &protocol), DT_SUCCESS);
    EXPECT_EQ(reply, "secure");
    // This is the protocol as the peer saw it, so the check doesn't rely on what the session
    // believes.
    EXPECT_EQ(protocol, "http/1.1");
}

TEST_F(CCurlSessionTlsTest, PeersThatCannotBeVerifiedAreRefused)
{
    // A second CA that is never configured. Its certificate names the right host, so only the
    // issuer can cause the refusal.
    TlsTestCa stranger;
    struct Case
    {
        const char* name;
        std::string caFile;
        TlsTestCa::ServerFiles server;
    } cases[] = {
        {"certificate for another host", m_ca.caFile(), m_ca.issue("wrong.test", {"DNS:wrong.test"})},
        {"certificate of an unknown CA", m_ca.caFile(), stranger.issue("127.0.0.1", {"IP:127.0.0.1"})},
        {"private CA without the CA-file setting", "", m_ca.issue("127.0.0.1", {"IP:127.0.0.1"})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CBmTransfersGlobalConfig::getInstance()->setCaFile(c.caFile);
        EXPECT_EQ(connectTo(c.server), DT_ERR_FAILED);
    }
    // A verified connect after the refusals still works: the setting reaches every connect.
    CBmTransfersGlobalConfig::getInstance()->setCaFile(m_ca.caFile());
    EXPECT_EQ(connectTo(m_ca.issue("127.0.0.1", {"IP:127.0.0.1"})), DT_SUCCESS);
}
