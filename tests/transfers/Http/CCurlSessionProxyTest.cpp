/*
 * Checks what a session writes to an HTTP proxy for plain and for TLS targets. The fixture points
 * the process-wide configuration at a scripted local peer, so the origin hosts named in the URLs
 * are never contacted. Each test scripts the peer's answer first, then connects, and finally reads
 * the bytes the peer received on its first connection.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transfers/Foundation/ScriptedProxyDiscoverer.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <string>
#include <vector>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;

namespace
{

// Every connection goes through a scripted peer that plays the proxy.
class CCurlSessionProxyTest : public bremmel_test::HttpTest
{
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        auto script = std::make_shared<bremmel_test::ProxyScript>();
        script->uri = "http://127.0.0.1:" + std::to_string(m_proxy.port());
        CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
        config->setProxyCredentials("", "");
        config->setProxyConfigurationRetriever(std::make_unique<CProxyConfigurationRetriever>(
            std::make_unique<bremmel_test::ScriptedProxyDiscoverer>(script), CProxyConfigCache::Clock()));
        config->setProxyServerCheckEnabled(true);
    }
    // The configuration is a singleton that outlives the fixture, while m_proxy dies with it.
    // Without this reset, later tests would be sent to a port where the peer no longer listens.
    void TearDown() override
    {
        CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
        config->setProxyServerCheckEnabled(false);
        config->setProxyConfigurationRetriever(nullptr);
        HttpTest::TearDown();
    }

    ScriptedPeer m_proxy;
};

} // namespace

TEST_F(CCurlSessionProxyTest, APlainHttpRequestNamesTheAbsoluteUrl)
{
    m_proxy.onConnection(PeerScript().readRequest().send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    CCurlSession session;
    ASSERT_EQ(session.connect("http://origin.test:8080/bucket/a%2Fb/file?token=t&x=1", false), DT_SUCCESS);
    Poco::Net::HTTPRequest request("GET", "/");
    ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
    Poco::Net::HTTPResponse response;
    std::vector<char> surplus;
    ASSERT_EQ(session.receiveResponse(response, surplus), DT_SUCCESS);

    const std::string head = m_proxy.received(0);
    // rfind with position 0 matches at the start or not at all, so this is a prefix test. The
    // "%2F" and the query must reach the proxy unchanged.
    EXPECT_EQ(head.rfind("GET http://origin.test:8080/bucket/a%2Fb/file?token=t&x=1 HTTP/1.1\r\n", 0), 0u) << head;
    // Host names the origin with its port, not the proxy's address.
    EXPECT_NE(head.find("\r\nHost: origin.test:8080\r\n"), std::string::npos) << head;
}

TEST_F(CCurlSessionProxyTest, HttpsKeepsItsTunnel)
{
    // The peer grants the tunnel and then speaks no TLS: the handshake fails, but the CONNECT line shows
    // that the request itself would travel inside the tunnel.
    m_proxy.onConnection(PeerScript().readHead().send("HTTP/1.1 200 Connection established\r\n\r\n").close());
    CCurlSession session;
    EXPECT_EQ(session.connect("https://origin.test/bucket?token=t", false), DT_ERR_FAILED);
    const std::string head = m_proxy.received(0);
    // The URL gives no port, so 443 comes from the https scheme. The path and the token are absent
    // from this line, which the proxy can read.
    EXPECT_EQ(head.rfind("CONNECT origin.test:443 HTTP/1.1\r\n", 0), 0u) << head;
}
