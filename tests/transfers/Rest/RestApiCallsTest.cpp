/*
 * Runs the REST call classes against the fake service of RestTestFixture and checks both
 * directions: the request that went out, read back from the service's recorder, and the code,
 * fields and log lines made from a reply. The fixture's helpers each wrap one kind of call and
 * read the reply only if the send succeeded. Replies are bent with a Fault set for a method and
 * path before the call. The table tests clear the faults before each row and name the row with
 * SCOPED_TRACE, so a failure tells which reply caused it.
 */
#include "bm-transfers/Rest/CRestApiBucketStatusRetrieve.h"
#include "bm-transfers/Rest/CRestApiDownloadDetails.h"
#include "bm-transfers/Rest/CRestApiFileDetailsFetch.h"
#include "bm-transfers/Rest/CRestApiFileStatusUpdate.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadAbort.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadComplete.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadInitialize.h"
#include "tests/transfers/Rest/RestTestFixture.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include <set>

using namespace bm_transfers;
using fake_service::Fault;

namespace
{

const std::string kFileId = "file-1";

// Without a body the fault changes just the status and the service writes its own error text,
// which has a "type". Tests that need an error without a type must pass a body.
Fault statusFault(int status, const std::string& body = std::string())
{
    Fault fault;
    fault.status = status;
    if (!body.empty())
        fault.body = body;
    return fault;
}

Fault bodyFault(const std::string& body)
{
    Fault fault;
    fault.body = body;
    return fault;
}

// The member is a path with dots, so "bucket.status" takes the status out of the bucket object and
// leaves the rest of the reply as it was.
Fault removing(const std::string& member)
{
    Fault fault;
    fault.removeMembers = {member};
    return fault;
}

// Uses the same dotted paths as removing(). A null value puts a JSON null in place, which is a
// different case from a member that is absent.
Fault setting(const std::string& member, const Json::Value& value)
{
    Fault fault;
    fault.setMembers = {{member, value}};
    return fault;
}

class RestApiCallsTest : public bremmel_test::RestTestFixture
{
protected:
    // The file record must exist before the calls that name kFileId. Its size of 42 is the one
    // fileDetails() sends.
    void SetUp() override
    {
        RestTestFixture::SetUp();
        fake_service::FileRecord file;
        file.bucketId = kBucketId;
        file.fileId = kFileId;
        file.size = 42;
        service().state().addFile(file);
    }

    // If the send fails, details is not touched, so a value preset by the test survives. The
    // bucket and token can be replaced for the tests on encoding.
    dt_error bucketStatus(CRestApiBucketStatusRetrieve::ResponseDetails& details,
                          const std::string& bucketId = kBucketId, const std::string& token = kToken)
    {
        CRestApiBucketStatusRetrieve call;
        CRestApiBucketStatusRetrieve::RequestDetails request{bucketId, token};
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse(details);
    }

    dt_error fileDetails(CRestApiFileDetailsFetch::Response& response, const std::string& md5 = std::string())
    {
        CRestApiFileDetailsFetch call;
        CRestApiFileDetailsFetch::RequestDetails request;
        request.fileId = kFileId;
        request.bucketId = kBucketId;
        request.bucketToken = kToken;
        // An empty digest goes out as null and not as an empty string, as the body compared in the
        // exact-body test shows.
        request.md5Digest = md5;
        request.size = 42;
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse(response);
    }

    dt_error fileStatus(CRestApiFileStatusUpdate::RequestDetails::FileStatus status, std::uint64_t progress)
    {
        CRestApiFileStatusUpdate call;
        CRestApiFileStatusUpdate::RequestDetails request;
        request.fileId = kFileId;
        request.bucketId = kBucketId;
        request.bucketToken = kToken;
        request.progress = progress;
        request.status = status;
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse();
    }

    dt_error downloadDetails(CRestApiDownloadDetails::ResponseDetails& details)
    {
        CRestApiDownloadDetails call;
        CRestApiDownloadDetails::RequestDetails request{kBucketId, kFileId, kToken};
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse(details);
    }

    // Builds the part list from sizes alone. Numbers start at 1 and the total is summed up along
    // the way: {5, 3} becomes part 1 of 5 bytes, part 2 of 3 bytes and a size of 8. The sum relies
    // on request.size starting at 0.
    dt_error initialize(CRestApiMultiPartUploadInitialize::Response& response,
                        std::vector<std::uint64_t> sizes = {5, 3}, const std::string& uploadId = std::string())
    {
        CRestApiMultiPartUploadInitialize call;
        CRestApiMultiPartUploadInitialize::RequestDetails request;
        request.fileId = kFileId;
        request.bucketId = kBucketId;
        request.bucketToken = kToken;
        request.uploadId = uploadId;
        std::uint32_t number = 1;
        for (std::uint64_t size : sizes)
        {
            request.parts.push_back({number++, size, std::string()});
            request.size += size;
        }
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse(response);
    }

    // The number of parts is passed on as given and is not checked here against the upload.
    dt_error complete(const std::string& uploadId, std::uint32_t parts)
    {
        CRestApiMultiPartUploadComplete call;
        CRestApiMultiPartUploadComplete::RequestDetails request;
        request.fileId = kFileId;
        request.bucketId = kBucketId;
        request.bucketToken = kToken;
        request.uploadId = uploadId;
        request.numberOfParts = parts;
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse();
    }

    // Inside the fixture this name hides the C library's abort(), so a call in a test reaches the
    // service and does not end the process.
    dt_error abort(const std::string& uploadId)
    {
        CRestApiMultiPartUploadAbort call;
        CRestApiMultiPartUploadBase::RequestDetails request;
        request.fileId = kFileId;
        request.bucketId = kBucketId;
        request.bucketToken = kToken;
        request.uploadId = uploadId;
        const dt_error sent = call.sendRequest(request);
        return sent != DT_SUCCESS ? sent : call.receiveResponse();
    }

    // Returns a copy, since the list is a local. With no request recorded the result is an empty
    // one, so a comparison fails in the test instead of reading past the list.
    fake_service::RecordedRequest lastRequest()
    {
        const auto requests = service().recorder().requests();
        return requests.empty() ? fake_service::RecordedRequest() : requests.back();
    }

    // Joins the ids without encoding them, which works because kBucketId and kFileId have no
    // reserved characters.
    std::string filePath(const std::string& tail) const
    {
        return std::string("/api/v2/bucket/") + kBucketId + "/file/" + kFileId + tail;
    }

    // The text after the first question mark, or an empty string if there is none.
    static std::string queryOf(const fake_service::RecordedRequest& request)
    {
        const std::size_t question = request.target.find('?');
        return question == std::string::npos ? std::string() : request.target.substr(question + 1);
    }

    // Being a set, the result is sorted and holds a repeated header once. Comparing it whole
    // catches an extra header as well as a missing one.
    static std::set<std::string> headerNames(const fake_service::RecordedRequest& request)
    {
        std::set<std::string> names;
        for (const auto& header : request.headers)
            names.insert(header.first);
        return names;
    }
};

} // namespace

TEST_F(RestApiCallsTest, BucketStatusReadsTheBucketAndSendsAGetWithoutBody)
{
    // Set to COMPLETED so that the status read below differs from EDITING, which the service
    // reports for a bucket left alone.
    service().state().setBucketStatus(kBucketId, "COMPLETED");
    CRestApiBucketStatusRetrieve::ResponseDetails details;
    ASSERT_EQ(DT_SUCCESS, bucketStatus(details));
    EXPECT_EQ(BUCKET_STATUS_COMPLETED, details.status);
    EXPECT_TRUE(details.uploadAllowed);
    EXPECT_EQ(1700000000000ULL, details.creationTime);

    const auto request = lastRequest();
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ(std::string("/api/v2/bucket/") + kBucketId + "?token=" + kToken + "&detail=false", request.target);
    EXPECT_EQ("HTTP/1.1", request.version);
    // The exact set shows that a GET has no Content-Length, in line with the empty body checked
    // further down.
    EXPECT_EQ((std::set<std::string>{"Connection", "Content-Type", "Host", "User-Agent"}), headerNames(request));
    EXPECT_EQ("application/json", request.header("Content-Type"));
    EXPECT_FALSE(request.header("User-Agent").empty());
    EXPECT_EQ(0u, request.bodySize);
}

TEST_F(RestApiCallsTest, BucketStatusRepliesTable)
{
    const std::string path = std::string("/api/v2/bucket/") + kBucketId;
    // ARCHIVED is the value preset before the call, so a row that expects it says that the status
    // was left alone. 404 and 410 are answers about the bucket and succeed with DELETED. The other
    // 4xx codes are refusals without a verdict, so a bucket is not taken for deleted because of a
    // bad token or too many requests. Unknown status words and a bad upload flag do not fail the
    // call.
    struct Case
    {
        const char* name;
        Fault fault;
        dt_error expected;
        BucketStatus status;
        const char* logLine;
    } cases[] = {
        {"404 means gone", statusFault(404), DT_SUCCESS, BUCKET_STATUS_DELETED, nullptr},
        {"410 means gone", statusFault(410), DT_SUCCESS, BUCKET_STATUS_DELETED, nullptr},
        {"401 is no verdict", statusFault(401), DT_ERR_HTTP_REFUSED, BUCKET_STATUS_ARCHIVED, nullptr},
        {"408 is no verdict", statusFault(408), DT_ERR_HTTP_REFUSED, BUCKET_STATUS_ARCHIVED, nullptr},
        {"409 is no verdict", statusFault(409), DT_ERR_HTTP_REFUSED, BUCKET_STATUS_ARCHIVED, nullptr},
        {"429 is no verdict", statusFault(429), DT_ERR_HTTP_REFUSED, BUCKET_STATUS_ARCHIVED, nullptr},
        {"503", statusFault(503), DT_ERR_FAILED, BUCKET_STATUS_ARCHIVED,
         "Unsuccessful HTTP status code received when calling REST API: 503"},
        {"not JSON", bodyFault("<html>"), DT_ERR_FAILED, BUCKET_STATUS_ARCHIVED, "Unable to parse REST response!"},
        {"no bucket", removing("bucket"), DT_ERR_FAILED, BUCKET_STATUS_ARCHIVED,
         "Error when retrieving bucket status. Response does not contain mandatory attribute: bucket"},
        {"wrong echo", setting("bucket.id", "other"), DT_ERR_FAILED, BUCKET_STATUS_ARCHIVED,
         "Error when retrieving bucket status. Response does not contain mandatory attribute: id"},
        {"no status", removing("bucket.status"), DT_ERR_FAILED, BUCKET_STATUS_ARCHIVED,
         "Error when retrieving bucket status. Response does not contain mandatory attribute: status"},
        {"lower-case word", setting("bucket.status", "archived"), DT_SUCCESS, BUCKET_STATUS_UNKNOWN,
         "Unrecognized bucket status: archived"},
        {"upload flag of wrong type", setting("bucket.uploadAllowed", "no"), DT_SUCCESS, BUCKET_STATUS_EDITING,
         "Failed to get \"uploadAllowed\" attribute from response. Assuming true..."},
        {"chunked reply",
         [] {
             Fault f;
             f.chunked = true;
             return f;
         }(),
         DT_SUCCESS, BUCKET_STATUS_EDITING, nullptr},
        {"closed inside the head",
         [] {
             Fault f;
             // A status line "HTTP/1.1 200 OK" with its line end takes 17 bytes, so a cut after 20
             // falls into the first header.
             f.closeAfterBytes = 20;
             return f;
         }(),
         DT_ERR_CONNECTION_CLOSED, BUCKET_STATUS_ARCHIVED, nullptr},
        {"closed inside the body",
         [] {
             Fault f;
             f.closeAfterBytes = 120;
             return f;
         }(),
         DT_ERR_CONNECTION_CLOSED, BUCKET_STATUS_ARCHIVED, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        service().faults().clear();
        service().setFault("GET", path, c.fault);
        CRestApiBucketStatusRetrieve::ResponseDetails details;
        // Preset to a status that no row's reply carries, which tells a status left untouched from
        // one that was read.
        details.status = BUCKET_STATUS_ARCHIVED;
        EXPECT_EQ(c.expected, bucketStatus(details));
        EXPECT_EQ(c.status, details.status);
        if (c.logLine)
        {
            EXPECT_TRUE(logged(c.logLine)) << c.logLine;
        }
    }
}

TEST_F(RestApiCallsTest, BucketReplyWithOnlyIdAndStatusTakesTheDefaults)
{
    service().setFault("GET", std::string("/api/v2/bucket/") + kBucketId,
                       bodyFault(std::string("{\"bucket\":{\"id\":\"") + kBucketId + "\",\"status\":\"EXPIRED\"}}"));
    CRestApiBucketStatusRetrieve::ResponseDetails details;
    // Both presets are the opposite of what is expected, so the checks show that the call writes
    // its defaults of true and 0 and does not merely leave the fields.
    details.creationTime = 99;
    details.uploadAllowed = false;
    ASSERT_EQ(DT_SUCCESS, bucketStatus(details));
    EXPECT_EQ(BUCKET_STATUS_EXPIRED, details.status);
    EXPECT_TRUE(details.uploadAllowed);
    EXPECT_EQ(0u, details.creationTime);
    EXPECT_TRUE(logged("Failed to get \"uploadAllowed\" attribute from response. Assuming true..."));
    EXPECT_TRUE(logged("Failed to obtain bucket creation time from REST response"));
}

TEST_F(RestApiCallsTest, FileDetailsSendsTheExactBodyAndReadsTheUploadUrl)
{
    CRestApiFileDetailsFetch::Response response;
    ASSERT_EQ(DT_SUCCESS, fileDetails(response));
    // A position of 0 means that the URL starts with this prefix; the rest is chosen by the
    // service and is not compared.
    EXPECT_EQ(0u, response.uploadUrl.find(baseUrl() + "/upload/"));
    EXPECT_GT(response.expires, 1700000000000ULL);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/octet-stream"}}),
              response.headers);
    EXPECT_FALSE(response.errorTypeReceived);

    const auto request = lastRequest();
    // The members are in alphabetical order because jsoncpp keeps them sorted, whatever order the
    // call sets them in. The newline at the end is part of the body and is counted in
    // Content-Length.
    const std::string body = std::string("{\"bucketId\":\"") + kBucketId + "\",\"fileId\":\"" + kFileId +
                             "\",\"md5Digest\":null,\"size\":42,\"token\":\"" + kToken +
                             "\",\"uploader\":\"DESKTOP\"}\n";
    EXPECT_EQ("POST " + filePath("/upload") + " HTTP/1.1", request.raw().substr(0, request.raw().find("\r\n")));
    EXPECT_EQ(body, request.body);
    EXPECT_EQ(std::to_string(body.size()), request.header("Content-Length"));
    EXPECT_EQ((std::set<std::string>{"Connection", "Content-Length", "Content-Type", "Host", "User-Agent"}),
              headerNames(request));

    // The second call shows the other form of md5Digest: a digest that is given replaces the null.
    ASSERT_EQ(DT_SUCCESS, fileDetails(response, "0123456789abcdef0123456789abcdef"));
    EXPECT_NE(std::string::npos, lastRequest().body.find("\"md5Digest\":\"0123456789abcdef0123456789abcdef\""));
}

TEST_F(RestApiCallsTest, FileDetailsRepliesTable)
{
    const std::string path = filePath("/upload");
    // errorType says whether an error reply named a "type", and fileStatus whether that type was
    // the FileStatusException. A 4xx reply with a type is a refusal, while the same status without
    // one, or with a body that is not JSON, is a plain failure. In a 200 reply, a missing file or
    // a wrong echo is a failure, but a missing or mistyped member of "put" is a refusal. "404 with
    // type" passes no body and relies on the service's own error text.
    struct Case
    {
        const char* name;
        Fault fault;
        dt_error expected;
        bool errorType;
        bool fileStatus;
        const char* logLine;
    } cases[] = {
        {"file no longer accepted", statusFault(409, "{\"type\":\"bremmel.service.bucket.FileStatusException\"}"),
         DT_ERR_HTTP_REFUSED, true, true, nullptr},
        {"other error type", statusFault(409, "{\"type\":\"bremmel.service.Other\"}"), DT_ERR_HTTP_REFUSED, true, false,
         nullptr},
        {"error without type", statusFault(409, "{}"), DT_ERR_FAILED, false, false, nullptr},
        {"error not JSON", statusFault(404, "nope"), DT_ERR_FAILED, false, false, nullptr},
        {"404 with type", statusFault(404), DT_ERR_HTTP_REFUSED, true, false, nullptr},
        {"503", statusFault(503), DT_ERR_FAILED, false, false, nullptr},
        {"200 not JSON", bodyFault("{\"file\":"), DT_ERR_FAILED, false, false, "Unable to parse REST response!"},
        {"no file", removing("file"), DT_ERR_FAILED, false, false, nullptr},
        {"wrong echo", setting("file.id", "file-2"), DT_ERR_FAILED, false, false,
         "receiveResponse: File or bucket id do not match. File id: file-2, expected: file-1. Bucket id: bucket-1, "
         "expected: bucket-1"},
        {"no put", removing("put"), DT_ERR_HTTP_REFUSED, false, false,
         "REST response doesn't contain mandatory attribute 'put'"},
        {"no url", removing("put.url"), DT_ERR_HTTP_REFUSED, false, false,
         "REST response doesn't contain mandatory attribute 'url' in object 'put'"},
        {"expires as text", setting("put.expires", "tomorrow"), DT_ERR_HTTP_REFUSED, false, false,
         "REST response doesn't contain mandatory attribute 'expires' in object 'put'"},
        {"negative expires", setting("put.expires", -1), DT_ERR_HTTP_REFUSED, false, false, nullptr},
        {"headers as array", setting("put.headers", Json::Value(Json::arrayValue)), DT_ERR_HTTP_REFUSED, false, false,
         "REST response doesn't contain mandatory attribute 'headers' in object 'put'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        service().faults().clear();
        service().setFault("POST", path, c.fault);
        CRestApiFileDetailsFetch::Response response;
        EXPECT_EQ(c.expected, fileDetails(response));
        EXPECT_EQ(c.errorType, response.errorTypeReceived);
        EXPECT_EQ(c.fileStatus, response.fileStatusException);
        if (c.expected != DT_SUCCESS)
        {
            // An upload URL must not be left behind by a failed call, since a caller could take it
            // for usable.
            EXPECT_TRUE(response.uploadUrl.empty());
        }
        if (c.logLine)
        {
            EXPECT_TRUE(logged(c.logLine)) << c.logLine;
        }
    }
}

TEST_F(RestApiCallsTest, FileDetailsRefusedByTheServiceForAWrongTokenOrAClosedBucket)
{
    // No fault is needed here: the service itself refuses an upload to a completed bucket. Its
    // error has a type, but not the one that marks the file as no longer accepted.
    service().state().setBucketStatus(kBucketId, "COMPLETED");
    CRestApiFileDetailsFetch::Response response;
    EXPECT_EQ(DT_ERR_HTTP_REFUSED, fileDetails(response));
    EXPECT_TRUE(response.errorTypeReceived);
    EXPECT_FALSE(response.fileStatusException);
}

TEST_F(RestApiCallsTest, FileStatusSendsTheStatusWordAndChecksTheEcho)
{
    ASSERT_EQ(DT_SUCCESS, fileStatus(CRestApiFileStatusUpdate::RequestDetails::UPLOADING, 1234));
    const auto file = service().state().file(kBucketId, kFileId);
    ASSERT_TRUE(file);
    ASSERT_EQ(1u, file->statusReports.size());
    EXPECT_EQ("UPLOADING", file->statusReports[0].first);
    EXPECT_EQ(1234u, file->statusReports[0].second);
    EXPECT_EQ(std::string("{\"bucketId\":\"") + kBucketId + "\",\"fileId\":\"" + kFileId +
                  "\",\"progress\":1234,\"status\":\"UPLOADING\",\"token\":\"" + kToken + "\"}\n",
              lastRequest().body);

    // The position of a word is the numeric value of its FileStatus, so this list must follow the
    // order of the enumerators. Value 2, for example, has to go out as SYNCING.
    const char* words[] = {"INITIALIZED", "UPLOADING", "SYNCING", "COMPLETED", "CANCELLED", "DELETED", "EXPIRED"};
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_EQ(DT_SUCCESS, fileStatus(static_cast<CRestApiFileStatusUpdate::RequestDetails::FileStatus>(i), 1));
        EXPECT_EQ(words[i], service().state().file(kBucketId, kFileId)->status);
    }

    // The service accepts the report but its reply names another bucket. The call must then fail,
    // because the reply does not belong to the request.
    service().setFault("POST", filePath("/status"), setting("file.bucketId", "bucket-2"));
    EXPECT_EQ(DT_ERR_FAILED, fileStatus(CRestApiFileStatusUpdate::RequestDetails::UPLOADING, 1));
    EXPECT_TRUE(logged("receiveResponse: File or bucket id do not match. File id: file-1, expected: file-1. Bucket "
                       "id: bucket-2, expected: bucket-1"));
    // The fault has to go, or the next call could fail because of the altered echo and not because
    // of its status.
    service().faults().clear();

    const std::size_t before = service().recorder().count();
    // 7 is the first value past the seven words. It is refused before a request is built, which
    // the unchanged request count confirms.
    EXPECT_EQ(DT_ERR_BAD_REQUEST, fileStatus(static_cast<CRestApiFileStatusUpdate::RequestDetails::FileStatus>(7), 1));
    EXPECT_EQ(before, service().recorder().count()) << "nothing goes on the wire for an unknown status";
}

TEST_F(RestApiCallsTest, DownloadDetailsOfSinglePartAndMultipartObjects)
{
    // Stored without a part size, so the object has a plain digest and no manifest.
    service().state().putObject(kBucketId, kFileId, "0123456789");
    CRestApiDownloadDetails::ResponseDetails single;
    ASSERT_EQ(DT_SUCCESS, downloadDetails(single));
    EXPECT_EQ(fake_service::ServiceState::md5Hex("0123456789"), single.md5Digest);
    EXPECT_EQ(0u, single.downloadUrl.find(baseUrl() + "/objects/"));
    EXPECT_TRUE(single.manifestUrl.empty());
    EXPECT_GT(single.expires, 0u);
    // A missing manifest URL is noted in the log but does not fail the call, because an object in
    // one piece has none.
    EXPECT_TRUE(logged("Manifest file url is missing or has wrong format"));
    const auto request = lastRequest();
    EXPECT_EQ(filePath("/download?action=DOWNLOAD&token=") + kToken + "&redirect=false", request.target);
    EXPECT_FALSE(request.hasHeader("Content-Length"));
    EXPECT_EQ(0u, request.bodySize);

    // With a part size of 4 the ten bytes fall into parts of 4, 4 and 2, so the ETag ends in "-3"
    // after its 32 hex digits. Such an object also comes with a manifest URL.
    service().state().putObject(kBucketId, kFileId, "0123456789", 4);
    CRestApiDownloadDetails::ResponseDetails multi;
    ASSERT_EQ(DT_SUCCESS, downloadDetails(multi));
    EXPECT_EQ(service().state().object(kBucketId, kFileId)->eTag, multi.md5Digest);
    EXPECT_EQ("-3", multi.md5Digest.substr(32));
    EXPECT_EQ(0u, multi.manifestUrl.find(baseUrl() + "/manifests/"));
}

TEST_F(RestApiCallsTest, DownloadDetailsRepliesTable)
{
    // The object exists, so the request would succeed without a fault and a row's failure is due
    // to its altered reply.
    service().state().putObject(kBucketId, kFileId, "0123456789");
    const std::string path = filePath("/download");
    const std::string missing =
        "Error parsing response to download details REST call: the following key is missing or has wrong format: ";
    // Here a reply that parses but lacks a member is a refusal, also for "file", whose absence
    // counts as a plain failure in the file details call. A member of the wrong type is logged in
    // the same words as a missing one. An empty logLine means that the log is not checked for that
    // row.
    struct Case
    {
        const char* name;
        Fault fault;
        dt_error expected;
        std::string logLine;
    } cases[] = {
        {"404", statusFault(404), DT_ERR_HTTP_REFUSED, ""},
        {"503", statusFault(503), DT_ERR_FAILED, ""},
        {"not JSON", bodyFault("x"), DT_ERR_FAILED, "Unable to parse REST response!"},
        {"no file", removing("file"), DT_ERR_HTTP_REFUSED, missing + "file"},
        {"bucket id a number", setting("file.bucketId", 7), DT_ERR_HTTP_REFUSED, missing + "bucketId"},
        {"other bucket", setting("file.bucketId", "b2"), DT_ERR_HTTP_REFUSED,
         "Error parsing response to download details REST call: bucket id doesn't match"},
        {"no id", removing("file.id"), DT_ERR_HTTP_REFUSED, missing + "id"},
        {"other file", setting("file.id", "f2"), DT_ERR_HTTP_REFUSED,
         "Error parsing response to download details REST call: file id doesn't match"},
        {"no digest", removing("file.md5Digest"), DT_ERR_HTTP_REFUSED, missing + "md5Digest"},
        {"no url", removing("url"), DT_ERR_HTTP_REFUSED, missing + "url"},
        {"empty url", setting("url", ""), DT_ERR_HTTP_REFUSED,
         "Error parsing response to download details REST call: file url is empty"},
        {"expires as text", setting("expires", "later"), DT_ERR_HTTP_REFUSED, missing + "expires"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        service().faults().clear();
        service().setFault("GET", path, c.fault);
        CRestApiDownloadDetails::ResponseDetails details;
        EXPECT_EQ(c.expected, downloadDetails(details));
        if (!c.logLine.empty())
        {
            EXPECT_TRUE(logged(c.logLine)) << c.logLine;
        }
    }
}

TEST_F(RestApiCallsTest, MultipartInitializeCompleteAndAbort)
{
    CRestApiMultiPartUploadInitialize::Response response;
    ASSERT_EQ(DT_SUCCESS, initialize(response));
    // Parts and total follow from the default sizes {5, 3}. The upload id is null because the
    // service has yet to give one.
    EXPECT_EQ(std::string("{\"bucketId\":\"") + kBucketId + "\",\"fileId\":\"" + kFileId +
                  "\",\"md5Digest\":null,\"parts\":[{\"md5Digest\":null,\"number\":1,\"size\":5},"
                  "{\"md5Digest\":null,\"number\":2,\"size\":3}],\"size\":8,\"token\":\"" +
                  kToken + "\",\"uploadId\":null,\"uploader\":\"DESKTOP\"}\n",
              lastRequest().body);
    EXPECT_EQ(filePath("/upload/multipart/initialize"), lastRequest().target);
    ASSERT_FALSE(response.uploadId.empty());
    ASSERT_EQ(2u, response.parts.size());
    for (int i = 0; i < 2; ++i)
    {
        // The parts must come back in number order, beginning with 1.
        EXPECT_EQ(i + 1, response.parts[i].number);
        EXPECT_EQ(0u, response.parts[i].uploadUrl.find(baseUrl() + "/parts/"));
        EXPECT_GT(response.parts[i].expires, 0u);
        EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/octet-stream"}}),
                  response.parts[i].headers);
    }

    // Completing too early must be refused and must not end the upload, as the same id is
    // completed successfully below.
    EXPECT_EQ(DT_ERR_HTTP_REFUSED, complete(response.uploadId, 2)) << "no part arrived yet";
    // Puts the parts straight into the service's state instead of sending them to their upload
    // URLs, since only the REST calls are tested here. Bytes, digest and the received mark are set
    // together so that each part looks like one that has arrived.
    service().state().modify([&](fake_service::ServiceState::Data& data) {
        for (auto& part : data.uploads.at(response.uploadId).parts)
        {
            part.second.bytes = std::string(part.second.size, 'x');
            part.second.md5Hex = fake_service::ServiceState::md5Hex(part.second.bytes);
            part.second.received = true;
        }
    });
    ASSERT_EQ(DT_SUCCESS, complete(response.uploadId, 2));
    EXPECT_NE(std::string::npos, lastRequest().body.find("\"numberOfParts\":2,"));
    EXPECT_NE(std::string::npos, lastRequest().body.find("\"uploadId\":\"" + response.uploadId + "\""));
    const auto object = service().state().object(kBucketId, kFileId);
    ASSERT_TRUE(object);
    // The finished object joins both parts: 5 + 3 = 8 bytes.
    EXPECT_EQ(std::string(8, 'x'), object->bytes);

    // A new upload is needed because the first one has been completed. This one stays unfinished,
    // so it can be aborted.
    CRestApiMultiPartUploadInitialize::Response second;
    ASSERT_EQ(DT_SUCCESS, initialize(second, {4}));
    ASSERT_EQ(DT_SUCCESS, abort(second.uploadId));
    EXPECT_EQ(std::string("{\"bucketId\":\"") + kBucketId + "\",\"fileId\":\"" + kFileId + "\",\"token\":\"" + kToken +
                  "\",\"uploadId\":\"" + second.uploadId + "\"}\n",
              lastRequest().body);
    EXPECT_FALSE(service().state().upload(second.uploadId));
    // The first abort removed the upload, so repeating it is answered as a refusal and not as a
    // success.
    EXPECT_EQ(DT_ERR_HTTP_REFUSED, abort(second.uploadId)) << "an upload that is gone: 404";
}

TEST_F(RestApiCallsTest, MultipartInitializeRepliesTable)
{
    const std::string path = filePath("/upload/multipart/initialize");
    // The correct echo for the replies written by hand below. With it those replies pass the check
    // of file and bucket id, so the outcome depends on the part list or upload id that follows.
    const std::string file = std::string("\"file\":{\"bucketId\":\"") + kBucketId + "\",\"id\":\"" + kFileId + "\"}";
    // An empty part list is accepted, and so is a part with nothing but a number. A missing list
    // is a plain failure, while a list or a part of the wrong type is a refusal. The upload id
    // must be present as a value: null, an object and an array are failures. The last column is
    // the number of parts left in the response, which is 0 in the failing rows.
    struct Case
    {
        const char* name;
        Fault fault;
        dt_error expected;
        std::size_t parts;
    } cases[] = {
        {"no parts", bodyFault("{" + file + ",\"partUploadDetails\":[],\"uploadId\":\"u1\"}"), DT_SUCCESS, 0},
        {"part without url", bodyFault("{" + file + ",\"partUploadDetails\":[{\"number\":1}],\"uploadId\":\"u1\"}"),
         DT_SUCCESS, 1},
        {"no part list", removing("partUploadDetails"), DT_ERR_FAILED, 0},
        {"part list not an array", bodyFault("{" + file + ",\"partUploadDetails\":\"x\",\"uploadId\":\"u1\"}"),
         DT_ERR_HTTP_REFUSED, 0},
        {"part not an object", bodyFault("{" + file + ",\"partUploadDetails\":[7],\"uploadId\":\"u1\"}"),
         DT_ERR_HTTP_REFUSED, 0},
        {"part number not a number",
         bodyFault("{" + file + ",\"partUploadDetails\":[{\"number\":\"one\"}],\"uploadId\":\"u1\"}"),
         DT_ERR_HTTP_REFUSED, 0},
        {"null upload id", setting("uploadId", Json::Value()), DT_ERR_FAILED, 0},
        {"upload id an object", setting("uploadId", Json::Value(Json::objectValue)), DT_ERR_FAILED, 0},
        {"upload id an array", setting("uploadId", Json::Value(Json::arrayValue)), DT_ERR_FAILED, 0},
        {"wrong echo", setting("file.id", "x"), DT_ERR_FAILED, 0},
        {"404", statusFault(404), DT_ERR_HTTP_REFUSED, 0},
        {"503", statusFault(503), DT_ERR_FAILED, 0},
        {"not JSON", bodyFault("]"), DT_ERR_FAILED, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        service().faults().clear();
        service().setFault("POST", path, c.fault);
        CRestApiMultiPartUploadInitialize::Response response;
        EXPECT_EQ(c.expected, initialize(response));
        EXPECT_EQ(c.parts, response.parts.size());
        // Only the row "part without url" has a part. What its reply leaves out must come back as
        // an empty URL and an expiry of 0.
        if (c.parts == 1)
        {
            EXPECT_EQ("", response.parts[0].uploadUrl);
            EXPECT_EQ(1, response.parts[0].number);
            EXPECT_EQ(0u, response.parts[0].expires);
        }
    }

    // The fault of the last row would still answer here, but this call needs the service's own
    // verdict.
    service().faults().clear();
    CRestApiMultiPartUploadInitialize::Response response;
    // Without sizes the list is sent as null rather than as an empty array, and the service
    // refuses it.
    EXPECT_EQ(DT_ERR_HTTP_REFUSED, initialize(response, {}));
    EXPECT_NE(std::string::npos, lastRequest().body.find("\"parts\":null"));
}

TEST_F(RestApiCallsTest, IdsAndTokensArePercentEncodedAndTheTokenNeverLogged)
{
    // These ids and the token hold characters with a meaning of their own in a URL. Unencoded, the
    // '?' or '#' in the file id would end the path, and the '&' in the token would start another
    // parameter.
    const std::string bucketId = "b+=&% 1";
    const std::string fileId = "f+=&%?#";
    const std::string token = "SECRET/+=&%token";
    fake_service::Bucket bucket;
    bucket.id = bucketId;
    bucket.token = token;
    service().state().addBucket(bucket);
    service().state().putObject(bucketId, fileId, "abc");

    CRestApiBucketStatusRetrieve::ResponseDetails status;
    ASSERT_EQ(DT_SUCCESS, bucketStatus(status, bucketId, token));
    // The success code alone proves little here, because a 404 also succeeds with status DELETED.
    // EDITING shows that the service decoded the id and found this very bucket.
    EXPECT_EQ(BUCKET_STATUS_EDITING, status.status) << "the service did not find the bucket";
    // Path and query go on the wire as this library encoded them, byte for byte.
    EXPECT_EQ("/api/v2/bucket/b%2B%3D%26%25%201", lastRequest().path());
    // A space becomes %20 in the path above and not '+', and the slash inside the token becomes
    // %2F.
    EXPECT_EQ("token=SECRET%2F%2B%3D%26%25token&detail=false", queryOf(lastRequest()));

    // The calls are made directly from here on, because the fixture's helpers are tied to kFileId.
    CRestApiDownloadDetails download;
    CRestApiDownloadDetails::RequestDetails request{bucketId, fileId, token};
    ASSERT_EQ(DT_SUCCESS, download.sendRequest(request));
    CRestApiDownloadDetails::ResponseDetails details;
    ASSERT_EQ(DT_SUCCESS, download.receiveResponse(details));
    EXPECT_EQ("action=DOWNLOAD&token=SECRET%2F%2B%3D%26%25token&redirect=false", queryOf(lastRequest()));
    EXPECT_EQ(service().state().object(bucketId, fileId)->eTag, details.md5Digest);

    CRestApiFileStatusUpdate update;
    CRestApiFileStatusUpdate::RequestDetails statusRequest;
    statusRequest.fileId = fileId;
    statusRequest.bucketId = bucketId;
    statusRequest.bucketToken = token;
    statusRequest.status = CRestApiFileStatusUpdate::RequestDetails::COMPLETED;
    ASSERT_EQ(DT_SUCCESS, update.sendRequest(statusRequest));
    EXPECT_EQ(DT_SUCCESS, update.receiveResponse());
    // In a POST the ids are in the body as well as in the path. Finding the new status under the
    // unencoded ids shows that both led to the same file.
    EXPECT_EQ("COMPLETED", service().state().file(bucketId, fileId)->status);

    const std::string log = logText();
    // The line break directly after the path shows that the query was left out of the log, and the
    // token with it.
    EXPECT_NE(std::string::npos, log.find("Sending REST API request to /api/v2/bucket/b%2B%3D%26%25%201\n"));
    EXPECT_NE(std::string::npos, log.find("Sending REST API request to /api/v2/bucket/b%2B%3D%26%25%201/file/"
                                          "f%2B%3D%26%25%3F%23/download\n"));
    // The token is searched for by a part without special characters, so the encoded form would be
    // found too.
    EXPECT_EQ(std::string::npos, log.find("SECRET")) << "the token reached the log";
    EXPECT_EQ(std::string::npos, log.find("\"status\"")) << "a body reached the log";
}

TEST_F(RestApiCallsTest, SlashInsideAnIdStaysWithinItsPathSegment)
{
    // An unencoded slash would split the id into two path segments, "b" and "1", and so address
    // something else.
    const std::string bucketId = "b/1";
    fake_service::Bucket bucket;
    bucket.id = bucketId;
    bucket.token = kToken;
    service().state().addBucket(bucket);

    CRestApiBucketStatusRetrieve::ResponseDetails status;
    ASSERT_EQ(DT_SUCCESS, bucketStatus(status, bucketId, kToken));
    EXPECT_EQ("/api/v2/bucket/b%2F1", lastRequest().path());
    // As above, a bucket that was not found would succeed with DELETED, so the status is what
    // proves the match.
    EXPECT_EQ(BUCKET_STATUS_EDITING, status.status);
}

TEST_F(RestApiCallsTest, WithoutBaseUrlACallAnswers4WithoutTraffic)
{
    // The base URL is given to the constructor here, while the default constructor used in the
    // next test reaches the fixture's service.
    CRestApiCallBase call{std::string()};
    Json::Value body;
    EXPECT_EQ(DT_ERR_NO_CONNECTION, call.sendRequest("/api/v2/bucket/x", body, {}, CRestApiCallBase::GET));
    EXPECT_EQ(0u, service().recorder().count());
}

TEST_F(RestApiCallsTest, ErrorBodyIsParsedOnlyWhenAsked)
{
    const std::string path = filePath("/status");
    // The fault stays in place for both passes, so the two calls get the same reply and differ
    // only in the parse flag.
    service().setFault("POST", path, statusFault(409, "{\"type\":\"t\"}"));
    for (bool parse : {false, true})
    {
        CRestApiCallBase call;
        Json::Value body(Json::objectValue);
        body["a"] = 1;
        ASSERT_EQ(DT_SUCCESS, call.sendRequest(path, body, {{"X-Extra", "1"}}, CRestApiCallBase::POST));
        // The preset shows whether the reply was written at all. The returned code is the same
        // with and without parsing.
        Json::Value reply("untouched");
        EXPECT_EQ(DT_ERR_HTTP_REFUSED, call.receiveResponse(reply, parse));
        if (parse)
        {
            EXPECT_EQ("t", reply["type"].asString());
        }
        else
        {
            EXPECT_EQ("untouched", reply.asString());
        }
        EXPECT_EQ("1", lastRequest().header("X-Extra"));
        EXPECT_TRUE(logged("REST request.X-Extra"));
    }
}

TEST_F(RestApiCallsTest, RepliesNoCallCanUseGiveItsFailureCodeAndNeverAnException)
{
    // 2000 nested arrays go beyond jsoncpp's default depth limit of 1000, where the parser throws
    // instead of reporting a normal parse error. The calls have to turn that into a code.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    Fault deepChunked = bodyFault("{\"file\":" + deep + "}");
    deepChunked.chunked = true;
    const struct
    {
        const char* name;
        Fault fault;
    } faults[] = {
        {"JSON nested deeper than the parser's limit", bodyFault(deep)},
        {"deep JSON inside an object, chunked", deepChunked},
        {"a server status Poco does not name", statusFault(520)},
        {"a reply longer than any real one", bodyFault("{\"x\":\"" + std::string(16 * 1024 * 1024, 'a') + "\"}")},
    };
    for (const auto& f : faults)
    {
        SCOPED_TRACE(f.name);
        service().faults().clear();
        // With no method and a star for the path the fault applies to the seven different calls
        // below, which use GET as well as POST and several paths.
        service().setFault("", "*", f.fault);
        CRestApiBucketStatusRetrieve::ResponseDetails bucket;
        CRestApiFileDetailsFetch::Response details;
        CRestApiDownloadDetails::ResponseDetails download;
        CRestApiMultiPartUploadInitialize::Response init;
        // The entries of a braced list are evaluated from left to right, so the calls run in this
        // order. The upload "u1" need not exist, since the fault decides the reply.
        const dt_error results[] = {
            bucketStatus(bucket),
            fileDetails(details),
            fileStatus(CRestApiFileStatusUpdate::RequestDetails::UPLOADING, 1),
            downloadDetails(download),
            initialize(init),
            complete("u1", 2),
            abort("u1"),
        };
        // The calls sort such replies differently, so either code will do. An exception that
        // escaped from a call would fail the test before this point.
        for (dt_error rc : results)
            EXPECT_TRUE(rc == DT_ERR_FAILED || rc == DT_ERR_HTTP_REFUSED) << rc;
    }
    // The long reply has 16777216 filler characters and 8 around them, so it exceeds the limit
    // named in the log by 8 bytes.
    EXPECT_TRUE(logged("Response body is longer than 16777216 bytes"));
}
