/*
 * Sends one request and reads its reply with trace logging on, once in the clear and once over
 * TLS, and then searches the log. Every confidential value contains the same marker word, so a
 * single search covers the query, fragment, header values and body. The exchange has to come
 * before the search, and the TLS test has to set its CA file before the exchange.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TlsTestCa.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <Poco/Net/HTTPRequest.h>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;

namespace
{

class HttpLogSecrecyTest : public bremmel_test::HttpTest
{
protected:
    void TearDown() override
    {
        // The configuration is shared by the process, so the CA file of one test must not stay set
        // for the next.
        CBmTransfersGlobalConfig::getInstance()->setCaFile("");
        bremmel_test::HttpTest::TearDown();
    }

    // A full exchange at trace level whose request and reply carry secrets in every place they can be.
    void exchangeWithSecrets(ScriptedPeer& peer)
    {
        // Content-Length is 13 because "SECRETBODY..." has ten letters and three dots. The
        // redirect is there for its Location header, whose query is confidential too.
        peer.onConnection(PeerScript().readRequest().send(
            "HTTP/1.1 302 Found\r\nSet-Cookie: session=SECRETCOOKIE; HttpOnly\r\n"
            "Location: https://storage.test/obj?X-Amz-Signature=SECRETLOCATION\r\nContent-Length: 13\r\n\r\n"
            "SECRETBODY..."));
        CCurlSession session;
        ASSERT_EQ(session.connect(peer.url("/bucket/file?token=SECRETTOKEN&sig=SECRETSIG#SECRETFRAGMENT"), false),
                  DT_SUCCESS);
        // The request names only "/", yet the log is expected to show /bucket/file: the path comes
        // from the URL given to connect().
        Poco::Net::HTTPRequest request("GET", "/");
        request.set("Authorization", "Bearer SECRETAUTH");
        ASSERT_EQ(session.sendRequest(request), DT_SUCCESS);
        CHttpResponseFetcher fetcher(session);
        Poco::Net::HTTPResponse* response = nullptr;
        IHttpResponseBodyFetcher* reader = nullptr;
        ASSERT_EQ(fetcher.getHttpResponse(response, reader), DT_SUCCESS);
        std::string body;
        ASSERT_EQ(CFullHttpBodyRetrieverString(reader).getFullBodyData(body), DT_SUCCESS);
        // The body and the cookie must reach the caller in full. Otherwise the log could lack them
        // merely because they never arrived.
        EXPECT_EQ(body, "SECRETBODY...");
        EXPECT_EQ(response->get("Set-Cookie"), "session=SECRETCOOKIE; HttpOnly");
    }

    void expectNoSecretLogged()
    {
        const std::string log = logText();
        // The log is printed on failure so that the leaking line can be found.
        EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
        // An empty log would pass the search above, so the expected lines must be present as well.
        EXPECT_NE(log.find("Sending HTTP request: GET /bucket/file"), std::string::npos) << log;
        // The status line and the header names are what a trace shows of a reply.
        EXPECT_NE(log.find("Received http response: HTTP/1.1 302 Found"), std::string::npos) << log;
        // The name of the header may appear; its value holds the marker and was ruled out above.
        EXPECT_NE(log.find("Set-Cookie"), std::string::npos) << log;
        // Type 0 is libcurl's informational text, which shows that its debug output reached this
        // log too.
        EXPECT_NE(log.find("[CURL] Type: 0. Msg: "), std::string::npos) << log;
    }
};

} // namespace

TEST_F(HttpLogSecrecyTest, APlainExchangeLogsNoQueryHeaderValueOrBody)
{
    ScriptedPeer peer;
    exchangeWithSecrets(peer);
    expectNoSecretLogged();
}

TEST_F(HttpLogSecrecyTest, ATlsExchangeLogsNoQueryHeaderValueOrBody)
{
    bremmel_test::TlsTestCa ca;
    const bremmel_test::TlsTestCa::ServerFiles server = ca.issue("127.0.0.1", {"IP:127.0.0.1"});
    // This must be set before the session connects, or the peer's certificate would have no known
    // issuer.
    CBmTransfersGlobalConfig::getInstance()->setCaFile(ca.caFile());
    ScriptedPeer::Options options;
    options.certFile = server.certFile;
    options.keyFile = server.keyFile;
    ScriptedPeer peer(options);
    exchangeWithSecrets(peer);
    expectNoSecretLogged();
}
