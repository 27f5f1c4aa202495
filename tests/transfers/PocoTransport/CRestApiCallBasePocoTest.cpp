/*
 * Runs CRestApiCallBasePoco against a fake HTTPS service and, where the raw bytes of a reply
 * matter, against a scripted peer. The fixture configures the log, the CA file and TLS in that
 * order; a test then calls startService() with the names for the certificate, which also points
 * the REST end point at the service. Requests go through call(), and the tests judge the returned
 * code, what the service recorded and what the log says. One plain test checks the status ranges
 * of CPocoHttpSetupHelper without the fixture.
 */
#include "bm-transfers/PocoTransport/CRestApiCallBasePoco.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/PocoTransport/CPocoHttpSetupHelper.h"
#include "bm-transfers/PocoTransport/CPocoSslInitializer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TlsTestCa.h"
#include "tools/fake-service/FakeService.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <memory>

using namespace bm_transfers;
using bremmel_test::readFile;

namespace
{

// The double over HTTPS with a certificate of the test CA for the given names, reached as
// "https://localhost:<port>".
class CRestApiCallBasePocoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The old logger has to go before the path changes, and getInstance() comes after it, so
        // the log read by logText() is the one in m_logDir.
        CLogger::uninitialize();
        CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
        config->setAppFilesPath(std::wstring(m_logDir.path().begin(), m_logDir.path().end()));
        config->setProxyServerCheckEnabled(false);
        config->setCaFile(m_ca.caFile());
        CLogger::getInstance()->setVerbose(true);
        // Made last because this constructor takes no argument and works from the configured CA
        // file, which must be set by now.
        m_tls.reset(new CPocoSslInitializer());
    }
    void TearDown() override
    {
        // Undoes SetUp from the end: the service stops while TLS is still set up, and the logger
        // goes before its folder, which lives as long as the fixture.
        m_service.stop();
        m_tls.reset();
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    // The names are subject alternative names such as "DNS:localhost". The end point below is
    // always addressed as localhost, so any other name gives a certificate that is validly signed
    // but does not match the host.
    void startService(const std::vector<std::string>& names)
    {
        bremmel_test::TlsTestCa::ServerFiles files = m_ca.issue("service", names);
        fake_service::FakeService::Options options;
        options.https = true;
        options.certificateFile = files.certFile;
        options.privateKeyFile = files.keyFile;
        m_service.start(options);
        fake_service::Bucket bucket;
        bucket.id = "bucket-1";
        bucket.token = "token-1";
        m_service.state().addBucket(bucket);
        // The port is known only after start(), so the end point cannot be configured in SetUp.
        CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl("https://localhost:" +
                                                                    std::to_string(m_service.port()));
    }
    // Sends and then reads on one fresh call object. If the send fails its code is returned and
    // the reply is not read, so the caller's reply value stays as it was.
    dt_error call(const std::string& path, Json::Value& body, CRestApiCallBasePoco::HttpVerb verb, Json::Value& reply)
    {
        CRestApiCallBasePoco call;
        dt_error result = call.sendRequest(path, body, {{"X-Extra", "1"}}, verb);
        return result != DT_SUCCESS ? result : call.receiveResponse(reply);
    }
    std::string logText() const { return readFile(m_logDir.file("bm_transfers.log")); }

    bremmel_test::TempDir m_logDir;
    bremmel_test::TlsTestCa m_ca;
    // Held by pointer because it must be created after the configuration in SetUp and destroyed
    // before the fixture's other members.
    std::unique_ptr<CPocoSslInitializer> m_tls;
    fake_service::FakeService m_service;
};

} // namespace

TEST_F(CRestApiCallBasePocoTest, JsonCallOverVerifiedHttps)
{
    startService({"DNS:localhost"});
    Json::Value none;
    Json::Value reply;
    ASSERT_EQ(call("/api/v2/bucket/bucket-1?token=token-1", none, CRestApiCallBasePoco::GET, reply), DT_SUCCESS);
    EXPECT_EQ(reply["bucket"]["id"].asString(), "bucket-1");

    std::vector<fake_service::RecordedRequest> sent = m_service.recorder().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("X-Extra"), "1");
    EXPECT_FALSE(sent[0].header("User-Agent").empty());
    // The null Json value means no body, so a GET carries no length either.
    EXPECT_FALSE(sent[0].hasHeader("Content-Length"));
    // The query carries the token: it stays out of the log.
    EXPECT_NE(logText().find("Sending REST API request. Server path: /api/v2/bucket/bucket-1\n"), std::string::npos)
        << logText();
    EXPECT_EQ(logText().find("token-1"), std::string::npos);
}

TEST_F(CRestApiCallBasePocoTest, RepliesMapToCodes)
{
    startService({"DNS:localhost"});
    // The client errors 404 and 409 share code 12, while a server error and a 200 reply that
    // cannot be parsed share code 2.
    struct Case
    {
        const char* name;
        int status; // 0: no fault
        const char* body;
        dt_error expected;
    } cases[] = {
        {"ok", 0, nullptr, 0},        {"not found", 404, nullptr, 12}, {"conflict", 409, nullptr, 12},
        {"failing", 500, nullptr, 2}, {"not JSON", 0, "<html>", 2},
    };
    for (const Case& c : cases)
    {
        // A fault left over from the row before must not reach the next one. A row with status 0
        // and no body sets none, so the service gives its ordinary answer.
        m_service.faults().clear();
        fake_service::Fault fault;
        if (c.status)
            fault.status = c.status;
        if (c.body)
            fault.body = c.body;
        if (c.status || c.body)
            m_service.setFault("GET", "/api/v2/bucket/bucket-1", fault);
        Json::Value none;
        Json::Value reply;
        EXPECT_EQ(call("/api/v2/bucket/bucket-1?token=token-1", none, CRestApiCallBasePoco::GET, reply), c.expected)
            << c.name;
    }
    // The log grows over the whole loop, so both lines can be looked for at the end: the first
    // stems from the "not found" row, the second from "not JSON".
    EXPECT_NE(logText().find("Unsuccessfull HTTP status code received when calling REST API: 404"), std::string::npos);
    EXPECT_NE(logText().find("Unable to parse REST response!"), std::string::npos);
}

TEST_F(CRestApiCallBasePocoTest, PostCarriesTheCompactBody)
{
    startService({"DNS:localhost"});
    Json::Value body(Json::objectValue);
    body["token"] = "token-1";
    body["bucketId"] = "bucket-1";
    body["fileId"] = "f1";
    body["uploader"] = "DESKTOP";
    body["md5Digest"] = Json::Value();
    body["size"] = 3;
    Json::Value reply;
    EXPECT_EQ(call("/api/v2/bucket/bucket-1/file/f1/upload", body, CRestApiCallBasePoco::POST, reply), DT_SUCCESS);
    std::vector<fake_service::RecordedRequest> sent = m_service.recorder().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    // None of the values above contains a space, so a space in the body could only come from
    // indented or padded JSON output.
    EXPECT_EQ(sent[0].body.find(' '), std::string::npos) << sent[0].body;
    EXPECT_EQ(sent[0].header("Content-Length"), std::to_string(sent[0].body.size()));
    EXPECT_EQ(reply["file"]["id"].asString(), "f1");
}

TEST_F(CRestApiCallBasePocoTest, CertificateForAnotherHostIsRefusedBeforeAnythingIsSent)
{
    // The CA that signed this certificate is the configured one, so the refusal can only come from
    // the host name check.
    startService({"DNS:elsewhere.example"});
    Json::Value none;
    Json::Value reply;
    EXPECT_EQ(call("/api/v2/bucket/bucket-1?token=token-1", none, CRestApiCallBasePoco::GET, reply), 2u);
    // The query holds the token, so it matters that the request is not sent at all, beyond the
    // call failing.
    EXPECT_EQ(m_service.recorder().count(), 0u);
    EXPECT_NE(logText().find("Certificate validation exception caught when sending request to rest end-point: "),
              std::string::npos)
        << logText();
}

TEST_F(CRestApiCallBasePocoTest, NoSessionForOtherSchemesAnswers4)
{
    CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl("ftp://127.0.0.1:21");
    // Uses the call object directly, since the helper call() would stop after the failed send and
    // never reach receiveResponse(). Reading without a session has to answer the same code instead
    // of failing on a missing session.
    CRestApiCallBasePoco call;
    Json::Value none;
    Json::Value reply;
    EXPECT_EQ(call.sendRequest("/x", none, {}, CRestApiCallBasePoco::GET), 4u);
    EXPECT_EQ(call.receiveResponse(reply), 4u);
    EXPECT_NE(logText().find("Unable to create session for rest request for uri"), std::string::npos);
}

TEST(CPocoHttpSetupHelperTest, SuccessfulStatuses)
{
    // The values sit on both edges of the accepted range: 99 fails and 100 passes, 307 passes and
    // 308 fails. Redirects up to 307 therefore count as successful here.
    for (int status : {100, 200, 204, 301, 307})
        EXPECT_TRUE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(status)) << status;
    for (int status : {0, 99, 308, 400, 404, 500})
        EXPECT_FALSE(CPocoHttpSetupHelper::isSuccessfullHttpStatus(status)) << status;
}

TEST_F(CRestApiCallBasePocoTest, RepliesWhoseHeadOrSizeCannotBeUsedAreRefused)
{
    // The frame around the filler adds 8 characters, so the body is 16777216 + 8 = 16777224 bytes,
    // just above 16 MiB, and is still well-formed JSON. Its size is the only thing wrong with it.
    const std::string big = "{\"x\":\"" + std::string(16 * 1024 * 1024, 'a') + "\"}";
    // In the rows with a bad head the body starts with the two bytes {}, which parse as JSON when
    // the first length is taken. A failure there comes from the status line or the headers, not
    // from the parser. The plain row shows that the same body is accepted under a clean head.
    const struct
    {
        const char* name;
        std::string reply;
        dt_error result;
    } cases[] = {
        {"plain reply", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", DT_SUCCESS},
        {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\n{}\"pad\": 1",
         DT_ERR_FAILED},
        {"a transfer coding never asked for",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", DT_ERR_FAILED},
        {"a server status Poco does not name", "HTTP/1.1 520 Origin\r\nContent-Length: 2\r\n\r\n{}", DT_ERR_FAILED},
        {"a reply longer than any real one",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, DT_ERR_HTTP_REFUSED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new peer for each row sends the reply text byte for byte, which allows heads that a
        // real server would not produce. Its address differs from row to row, so the end point is
        // set again each time.
        bremmel_test::ScriptedPeer peer;
        peer.onConnection(bremmel_test::PeerScript().readRequest().send(c.reply).close());
        CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl(peer.url(""));
        Json::Value none;
        Json::Value reply;
        EXPECT_EQ(call("/api/v2/x", none, CRestApiCallBasePoco::GET, reply), c.result);
    }
}
