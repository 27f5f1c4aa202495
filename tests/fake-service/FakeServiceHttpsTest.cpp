/*
 * Checks that FakeService answers its API over TLS with a certificate it is given. A test CA
 * issues the certificate, the service starts with its files, and a Poco client that trusts this CA
 * asks for a bucket that was put straight into the service's state.
 */
#include "tests/support/TlsTestCa.h"
#include "tools/fake-service/FakeService.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/StreamCopier.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace fake_service;

TEST(FakeServiceHttpsTest, ServesTheSameApiOverTlsWithTheGivenCertificate)
{
    bremmel_test::TlsTestCa ca;
    const auto files = ca.issue("fake-service", {"IP:127.0.0.1"});
    FakeService service;
    FakeService::Options options;
    options.https = true;
    options.certificateFile = files.certFile;
    options.privateKeyFile = files.keyFile;
    service.start(options);
    EXPECT_EQ(0u, service.baseUrl().find("https://127.0.0.1:"));
    Bucket bucket;
    bucket.id = "b1";
    bucket.token = "t1";
    service.state().addBucket(bucket);

    // Strict verification against the test CA's file makes the handshake itself part of the test:
    // another certificate would end sendRequest with an exception.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", ca.caFile(),
                                                             Poco::Net::Context::VERIFY_STRICT);
    Poco::Net::HTTPSClientSession session("127.0.0.1", service.port(), context);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/api/v2/bucket/b1?token=t1&detail=false",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::ostringstream text;
    Poco::StreamCopier::copyStream(body, text);
    EXPECT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus());
    EXPECT_NE(std::string::npos, text.str().find("\"id\":\"b1\""));
    EXPECT_EQ(1u, service.recorder().count());
}
