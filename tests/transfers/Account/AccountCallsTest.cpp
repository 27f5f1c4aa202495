/*
 * Runs login, bucket creation, file announcement and status updates of the transfer library
 * against a fake service. The fixture points the library's global configuration at that service,
 * and the tests then check both ends: what a call hands back, and what the service recorded or
 * stored. Faults set on the service alter members of its replies, to show which gaps are tolerated
 * and which become errors. Configuration and logger are shared by the whole process, so the
 * fixture sets them before each test and resets the logger and its folder afterwards.
 */
#include "bm-transfers/Account/CBucket.h"
#include "bm-transfers/Account/CRestApiBucketAddFiles.h"
#include "bm-transfers/Account/CRestApiBucketInit.h"
#include "bm-transfers/Account/CRestApiBucketStatusUpdate.h"
#include "bm-transfers/Account/CRestApiLogin.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "tests/support/TempDir.h"
#include "tools/fake-service/AccountRoutes.h"
#include "tools/fake-service/FakeService.h"

#include <gtest/gtest.h>

using namespace bm_transfers;
using bremmel_test::readFile;
using bremmel_test::writeFile;

namespace
{

const char* const USER = "ann@example.org";
const char* const PASSWORD = "s3cret-Pass";

class AccountCallsTest : public ::testing::Test
{
protected:
    // The logger is shut down first and its folder set before it is used again, so this test's
    // lines land in its own bm_transfers.log. The service is started before its address goes into
    // the configuration.
    void SetUp() override
    {
        CLogger::uninitialize();
        CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
        config->setAppFilesPath(std::wstring(m_logDir.path().begin(), m_logDir.path().end()));
        config->setProxyServerCheckEnabled(false);
        CLogger::getInstance()->setVerbose(true);
        ASSERT_TRUE(CSingleton<CCurlInitializer>::getInstance()->initialize());
        m_service.start();
        config->setRestEndPointUrl(m_service.baseUrl());
        m_accounts.addUser(USER, PASSWORD);
        fake_service::Bucket bucket;
        // The id holds a space, so a request path must carry it as bucket%20one. Id and token
        // match what updateStatus sends.
        bucket.id = "bucket one";
        bucket.token = "bucket-token";
        m_service.state().addBucket(bucket);
    }
    // Closes the log while its folder still exists, then clears the path so that no later test
    // inherits a folder that is gone.
    void TearDown() override
    {
        m_service.stop();
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return readFile(m_logDir.file("bm_transfers.log")); }

    // Returns the result of the first step that fails: a send error comes back at once, and the
    // reply is read only after a successful send.
    dt_error login(const std::string& password, CRestApiLogin::ResponseDetails& response)
    {
        CRestApiLogin call;
        dt_error result = call.sendRequest({USER, password});
        return result != DT_SUCCESS ? result : call.receiveResponse(response);
    }
    dt_error updateStatus(int status)
    {
        CRestApiBucketStatusUpdate call;
        CRestApiBucketStatusUpdate::RequestDetails details;
        details.bucketId = "bucket one";
        details.token = "bucket-token";
        details.status = static_cast<CRestApiBucketStatusUpdate::RequestDetails::BucketStatus>(status);
        dt_error result = call.sendRequest(details);
        return result != DT_SUCCESS ? result : call.receiveResponse();
    }

    bremmel_test::TempDir m_logDir;
    bremmel_test::TempDir m_dir;
    fake_service::FakeService m_service;
    // Declared after m_service because it is built from it; members are destroyed in reverse
    // order, so the routes go first.
    fake_service::AccountRoutes m_accounts{m_service};
};

} // namespace

TEST_F(AccountCallsTest, BucketLogsInCreatesABucketAndAnnouncesAFile)
{
    writeFile(m_dir.file("my report.pdf"), std::string(1234, 'r'));
    CBucket bucket({USER, PASSWORD}, "kept");

    CBucket::BucketDetails details = bucket.init();
    ASSERT_FALSE(details.bucketId.empty());
    EXPECT_FALSE(details.token.empty());
    EXPECT_GT(details.tokenExpires, 0u);
    EXPECT_EQ(details.authToken, m_accounts.authTokens()[USER]);
    EXPECT_GT(details.authTokenExpires, 0u);
    ASSERT_TRUE(m_service.state().bucket(details.bucketId));
    EXPECT_EQ(m_service.state().bucket(details.bucketId)->token, details.token);

    // The space in the file name is escaped in the URL. The record must echo the URL as given,
    // while the name announced to the service is the decoded "my report.pdf".
    const std::string url = "file://" + m_dir.path() + "/my%20report.pdf";
    CBucket::FileDetails file = bucket.addFile(url);
    ASSERT_FALSE(file.fileId.empty());
    EXPECT_EQ(file.fileUrl, url);
    ASSERT_TRUE(m_service.state().file(details.bucketId, file.fileId));
    EXPECT_EQ(m_service.state().file(details.bucketId, file.fileId)->size, 1234u);

    std::vector<fake_service::RecordedRequest> init = m_service.recorder().requestsTo("/api/v2/bucket/message");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].header("x-bm-auth-token"), details.authToken);
    // The whole body is compared, so key order, the null members and the final newline all count.
    // The second constructor argument, "kept", does not appear in it.
    EXPECT_EQ(init[0].body, "{\"body\":null,\"cloneFiles\":[],\"files\":[],\"password\":null,\"previewsEnabled\":true,"
                            "\"recipients\":[],\"summary\":\"Test\",\"type\":\"message\",\"uploader\":\"DESKTOP\","
                            "\"viewMode\":null}\n");
    std::vector<fake_service::RecordedRequest> add =
        m_service.recorder().requestsTo("/api/v2/bucket/" + details.bucketId + "/files");
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(add[0].header("x-bm-auth-token"), details.authToken);
    // Both times are fixed values that do not depend on when the file was written; the size is
    // that of the 1234 characters written at the start.
    EXPECT_NE(add[0].body.find("\"files\":[{\"created\":\"2008-08-01T02:00:00.000Z\",\"modified\":\"2008-08-01T02:00:00."
                               "000Z\",\"name\":\"my report.pdf\",\"path\":null,\"size\":1234}]"),
              std::string::npos)
        << add[0].body;

    // The password and the tokens travel in bodies and headers only.
    const std::string log = logText();
    for (const std::string& secret : {std::string(PASSWORD), details.authToken, details.token})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(AccountCallsTest, LoginReplies)
{
    CRestApiLogin::ResponseDetails response;
    ASSERT_EQ(login(PASSWORD, response), DT_SUCCESS);
    EXPECT_EQ(response.token, m_accounts.authTokens()[USER]);
    EXPECT_GT(response.tokenExpires, 0u);
    EXPECT_EQ(m_service.recorder().requestsTo("/login")[0].body,
              std::string("{\"password\":\"") + PASSWORD + "\",\"userId\":\"" + USER + "\"}\n");

    CRestApiLogin::ResponseDetails refused;
    EXPECT_EQ(login("wrong", refused), 12u);

    fake_service::Fault noExpiry;
    noExpiry.removeMembers = {"tokenExpires"};
    m_service.setFault("POST", "/login", noExpiry);
    CRestApiLogin::ResponseDetails withoutExpiry;
    // Preset to 99 so that the later 0 can only come from the call, which clears the field when
    // the reply has no expiry.
    withoutExpiry.tokenExpires = 99;
    EXPECT_EQ(login(PASSWORD, withoutExpiry), DT_SUCCESS);
    EXPECT_FALSE(withoutExpiry.token.empty());
    EXPECT_EQ(withoutExpiry.tokenExpires, 0u);

    fake_service::Fault noToken;
    noToken.removeMembers = {"token"};
    m_service.setFault("POST", "/login", noToken);
    CRestApiLogin::ResponseDetails withoutToken;
    EXPECT_EQ(login(PASSWORD, withoutToken), 2u);

    EXPECT_EQ(logText().find(PASSWORD), std::string::npos);
}

TEST_F(AccountCallsTest, BucketInitWithoutLoginIsRefusedAndAFailedLoginGivesAnEmptyBucket)
{
    CRestApiBucketInit call;
    ASSERT_EQ(call.sendRequest({"not-a-token", 0}), DT_SUCCESS);
    CRestApiBucketInit::Response response;
    EXPECT_EQ(call.receiveResponse(response), 12u);

    CBucket bucket({USER, "wrong"}, "");
    CBucket::BucketDetails details = bucket.init();
    EXPECT_TRUE(details.bucketId.empty());
    EXPECT_TRUE(details.authToken.empty());
    // The one recorded request is the direct call above, so init() stopped after the failed login
    // and never asked for a bucket.
    EXPECT_TRUE(m_service.recorder().requestsTo("/api/v2/bucket/message").size() == 1u);
}

TEST_F(AccountCallsTest, AddFileWhoseReplyListsNoFileGivesAnEmptyRecord)
{
    writeFile(m_dir.file("a.bin"), "abc");
    CBucket bucket({USER, PASSWORD}, "");
    CBucket::BucketDetails details = bucket.init();
    ASSERT_FALSE(details.bucketId.empty());
    // Set only after init(), because creating the bucket posts to /api/v2/bucket/message, a path
    // under the same prefix. The wildcard covers a bucket id that is known only at run time.
    fake_service::Fault noFiles;
    noFiles.setMembers = {{"files", Json::Value(Json::arrayValue)}};
    m_service.setFault("POST", "/api/v2/bucket/*", noFiles);

    CBucket::FileDetails file = bucket.addFile("file://" + m_dir.file("a.bin"));
    EXPECT_TRUE(file.fileId.empty());
    EXPECT_TRUE(file.fileUrl.empty());
    EXPECT_TRUE(bucket.addFile("file://" + m_dir.file("missing.bin")).fileId.empty());
}

TEST_F(AccountCallsTest, StatusUpdateSendsTheStatusWordAndChecksTheEchoedBucket)
{
    const char* words[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED", "EXPIRED"};
    for (int status = 0; status < 5; ++status)
    {
        EXPECT_EQ(updateStatus(status), DT_SUCCESS) << status;
        EXPECT_EQ(m_service.state().bucket("bucket one")->status, words[status]);
    }
    // The id is one path segment.
    EXPECT_EQ(m_service.recorder().requestsTo("/api/v2/bucket/bucket%20one/status").size(), 5u);

    // The recorder is emptied so that a count of 0 proves that the out-of-range values 5 and -1
    // are refused with result 1 before anything is sent.
    m_service.recorder().clear();
    EXPECT_EQ(updateStatus(5), 1u);
    EXPECT_EQ(updateStatus(-1), 1u);
    EXPECT_EQ(m_service.recorder().count(), 0u);

    // Status 3 went through in the loop, so result 2 comes from the reply alone: first it names
    // another bucket, then it has no bucket at all.
    fake_service::Fault otherBucket;
    otherBucket.setMembers = {{"bucket.id", Json::Value("bucket-two")}};
    m_service.setFault("POST", "/api/v2/bucket/bucket%20one/status", otherBucket);
    EXPECT_EQ(updateStatus(3), 2u);
    fake_service::Fault noBucket;
    noBucket.removeMembers = {"bucket"};
    m_service.setFault("POST", "/api/v2/bucket/bucket%20one/status", noBucket);
    EXPECT_EQ(updateStatus(3), 2u);
}
