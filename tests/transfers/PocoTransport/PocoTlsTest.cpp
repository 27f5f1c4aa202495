/*
 * Checks which sessions CPocoHttpSessionCreator hands out and that TLS connections verify the
 * server. HTTPS depends on a living CPocoSslInitializer: it provides the client context, and
 * without one no HTTPS session is made. The handshake tests start a ScriptedPeer with a
 * certificate from a test CA, fetch /ping through getPing(), and look at what the peer received.
 * The last two tests inspect the shared context itself, its cipher suites and its lifetime.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/PocoTransport/CPocoHttpSessionCreator.h"
#include "bm-transfers/PocoTransport/CPocoSslInitializer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TlsTestCa.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <memory>

using namespace bm_transfers;
using bremmel_test::PeerScript;
using bremmel_test::ScriptedPeer;
using bremmel_test::TlsTestCa;

namespace
{

// The length must stay equal to the four bytes of the body, or the client would wait for more or
// cut the text.
const char* const PONG = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong";

ScriptedPeer::Options tlsOptions(const TlsTestCa::ServerFiles& files)
{
    ScriptedPeer::Options options;
    options.certFile = files.certFile;
    options.keyFile = files.keyFile;
    return options;
}

// One GET over a session from the creator, to localhost on the peer's port; the reply's body.
std::string getPing(std::uint16_t port)
{
    std::string url = "https://localhost:" + std::to_string(port) + "/";
    // For an HTTPS address this is null unless a CPocoSslInitializer is alive, so a caller has to
    // create one first. The null is turned into an exception that differs from the SSLException
    // which the refusal tests expect.
    std::unique_ptr<Poco::Net::HTTPClientSession> session(CPocoHttpSessionCreator::createSession(url));
    if (!session)
        throw std::runtime_error("no session");
    // This is the name the certificate is checked against, so a peer passes only with a
    // certificate for localhost.
    session->setHost("localhost");
    session->setPort(port);
    // Ten seconds bound each wait on the socket, so a peer that holds the connection open cannot
    // hang the test.
    session->setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/ping", Poco::Net::HTTPMessage::HTTP_1_1);
    session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session->receiveResponse(response), body);
    return body;
}

class PocoTlsTest : public ::testing::Test
{
protected:
    TlsTestCa m_ca;
};

} // namespace

TEST_F(PocoTlsTest, SessionForEachScheme)
{
    // The scheme is matched without regard to case. A scheme other than http or https and an
    // address with an unclosed IPv6 bracket both give a null session, not an exception.
    struct Case
    {
        std::string url;
        bool withTls;
        const char* expected; // "http", "https" or "" for none
    } cases[] = {
        {"http://127.0.0.1:1/x", false, "http"},
        {"HTTP://127.0.0.1:1/x", false, "http"},
        {"https://127.0.0.1:1/x", true, "https"},
        {"https://127.0.0.1:1/x", false, ""}, // never on Poco's prompting defaults
        {"ftp://127.0.0.1/x", true, ""},
        {"http://[::1", true, ""},
    };
    for (Case& c : cases)
    {
        // Created and destroyed within one pass, so TLS set up for one row does not leak into the
        // next. It is declared before the session and therefore outlives it.
        std::unique_ptr<CPocoSslInitializer> tls(c.withTls ? new CPocoSslInitializer(m_ca.caFile()) : nullptr);
        std::unique_ptr<Poco::Net::HTTPClientSession> session(CPocoHttpSessionCreator::createSession(c.url));
        // An HTTPS session is also an HTTPClientSession, so the derived type has to be tested
        // first; what remains is plain HTTP.
        const std::string kind = !session ? ""
                                 : dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) ? "https"
                                                                                              : "http";
        EXPECT_EQ(kind, c.expected) << c.url << " tls " << c.withTls;
    }
}

TEST_F(PocoTlsTest, HttpsWithTheConfiguredCaFile)
{
    ScriptedPeer peer(tlsOptions(m_ca.issue("localhost", {"DNS:localhost"})));
    peer.onConnection(PeerScript().readHead().send(PONG));
    // Must come before the initializer below, which is built without a path and takes the CA file
    // from the configuration.
    CBmTransfersGlobalConfig::getInstance()->setCaFile(m_ca.caFile());
    CPocoSslInitializer tls;

    EXPECT_EQ(getPing(peer.port()), "pong");
    EXPECT_TRUE(peer.handshakeDone(0));
    // A search backwards from position 0 can match only at the start, so this demands that the
    // request line comes first.
    EXPECT_EQ(peer.received(0).rfind("GET /ping HTTP/1.1\r\n", 0), 0u) << peer.received(0);
}

TEST_F(PocoTlsTest, CertificateForAnotherHostIsRefused)
{
    // Signed by the CA that the client is told to trust, so the wrong name is the single reason to
    // refuse it.
    ScriptedPeer peer(tlsOptions(m_ca.issue("elsewhere", {"DNS:elsewhere.example"})));
    peer.onConnection(PeerScript().holdOpen());
    CPocoSslInitializer tls(m_ca.caFile());

    EXPECT_THROW(getPing(peer.port()), Poco::Net::SSLException);
    // The exception alone could also come after the request was written; this shows that the
    // request was not received by the peer.
    EXPECT_EQ(peer.received(0).find("GET"), std::string::npos);
}

TEST_F(PocoTlsTest, CertificateOfAnUnknownAuthorityIsRefused)
{
    // The name matches the host this time, which leaves the unknown issuer as the reason for the
    // refusal.
    ScriptedPeer peer(tlsOptions(m_ca.issue("localhost", {"DNS:localhost"})));
    peer.onConnection(PeerScript().holdOpen());
    CPocoSslInitializer tls(""); // the system's authorities only

    EXPECT_THROW(getPing(peer.port()), Poco::Net::SSLException);
    EXPECT_EQ(peer.received(0).find("GET"), std::string::npos);
}

TEST_F(PocoTlsTest, OffersNoAnonymousOrUnencryptedSuite)
{
    CPocoSslInitializer tls(m_ca.caFile());
    Poco::AutoPtr<Poco::Net::Context> context = CPocoSslInitializer::clientContext();
    ASSERT_TRUE(context);
    // The list belongs to the SSL context and must not be freed. The AutoPtr above keeps that
    // context alive while it is read.
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context->sslContext());
    ASSERT_NE(ciphers, nullptr);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
    {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        // OpenSSL reports NID_auth_null for suites without server authentication and, in the next
        // check, NID_undef for suites without encryption. TLS 1.3 suites report that any
        // authentication fits, so they pass.
        EXPECT_NE(SSL_CIPHER_get_auth_nid(cipher), NID_auth_null) << SSL_CIPHER_get_name(cipher);
        EXPECT_NE(SSL_CIPHER_get_cipher_nid(cipher), NID_undef) << SSL_CIPHER_get_name(cipher);
    }
}

TEST_F(PocoTlsTest, ContextGoesWithItsInitializer)
{
    {
        // The inner block ends the initializer's life before the last check, which then has to
        // find no context.
        CPocoSslInitializer tls(m_ca.caFile());
        EXPECT_TRUE(CPocoSslInitializer::clientContext());
    }
    EXPECT_FALSE(CPocoSslInitializer::clientContext());
}
