/*
 * Fetches documents over HTTP from the local service double and checks both the returned code and
 * the content string. The serve helper registers a canned reply, the extractor requests it through
 * baseUrl(), and the double's recorder shows what arrived.
 */
#include "bm-transfers/Downloads/CRemoteFileContentExtractor.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Http/ServiceReplyLimit.h"
#include "tests/support/FakeServiceFixture.h"
#include "tools/fake-service/ServiceExchange.h"

#include <gtest/gtest.h>

using namespace bm_transfers;

namespace
{

class RemoteFileContentExtractorTest : public bremmel_test::FakeServiceFixture
{
protected:
    void SetUp() override
    {
        FakeServiceFixture::SetUp();
        CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
        // A fatal failure here keeps the test body from running, so no request is made without an
        // initialized curl.
        ASSERT_TRUE(CSingleton<CCurlInitializer>::getInstance()->initialize());
    }
    void serve(const std::string& path, int status, const std::string& body, bool chunked = false)
    {
        // Status and body are captured by value, because the handler runs after serve has
        // returned.
        service().routes().add("GET", path,
                               [status, body](fake_service::ServiceRequest&, fake_service::ServiceReply& reply) {
                                   reply.setBytes(status, body, "application/json");
                               });
        if (chunked)
        {
            fake_service::Fault fault;
            fault.chunked = true;
            service().setFault("GET", path, fault);
        }
    }
};

} // namespace

TEST_F(RemoteFileContentExtractorTest, BodyComesBackWhateverTheStatus)
{
    serve("/doc", 200, "{\"parts\":[]}", true);
    serve("/missing", 404, "<Error/>");
    std::string content;
    EXPECT_EQ(CRemoteFileContentExtractor::getContent(baseUrl() + "/doc?signature=x", content), DT_SUCCESS);
    EXPECT_EQ(content, "{\"parts\":[]}");
    // A 404 still counts as success, so a caller has to judge the body itself. The string still
    // holds the first document here, which must be replaced, not appended to.
    EXPECT_EQ(CRemoteFileContentExtractor::getContent(baseUrl() + "/missing", content), DT_SUCCESS);
    EXPECT_EQ(content, "<Error/>");
    ASSERT_EQ(service().recorder().requestsTo("/doc").size(), 1u);
    // The recorder is searched by path alone, while the recorded target keeps the query.
    EXPECT_EQ(service().recorder().requestsTo("/doc")[0].target, "/doc?signature=x");
}

TEST_F(RemoteFileContentExtractorTest, RefusesOtherSchemesAndOversizedBodies)
{
    // One byte above the limit, the smallest body that has to be refused.
    serve("/huge", 200, std::string(kMaxServiceReplyBytes + 1, ' '));
    // A marker value: none of the three refusals may touch the caller's string.
    std::string content = "kept";
    EXPECT_EQ(CRemoteFileContentExtractor::getContent("file:///etc/passwd", content), DT_ERR_BAD_REQUEST);
    EXPECT_EQ(CRemoteFileContentExtractor::getContent("ftp://127.0.0.1/x", content), DT_ERR_BAD_REQUEST);
    EXPECT_EQ(CRemoteFileContentExtractor::getContent(baseUrl() + "/huge", content), DT_ERR_HTTP_REFUSED);
    EXPECT_EQ(content, "kept");
}
