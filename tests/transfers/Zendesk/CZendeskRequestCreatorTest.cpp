/*
 * Runs CZendeskRequestCreator against a fake helpdesk and checks what it sends, reports, logs and
 * leaves on disk. A report packs the listed files into a zip archive, uploads it, opens a request
 * that carries the token from the upload's reply, and then calls back once with a result code. The
 * work is done on another thread, and destroying the creator waits for it; many tests therefore
 * put the creator in an inner block and read the results after it. The fixture points the helpdesk
 * address and TMPDIR at its own service and folder before a creator is made.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Zendesk/CZendeskRequestCreator.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/transfers/Zendesk/LogTestEnv.h"
#include "tools/fake-service/FakeService.h"
#include "tools/fake-service/HelpdeskRoutes.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>
#include <json/value.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

using namespace bm_transfers;
using bremmel_test::writeFile;

namespace
{

// Records every report result with the thread it arrived on.
class RecordingCallback : public CZendeskRequestCreator::ICallback
{
public:
    void onReportCreationFinished(dt_error result) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(result);
        // The result and its thread are stored under the same lock, so equal indexes in the two
        // lists belong to the same report.
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits for at least `count` results and returns false after 30 seconds. Since results are
        // never removed, the count includes those that arrived before the call.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_results.size() >= count; });
    }
    std::vector<dt_error> results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<dt_error> m_results;
    std::vector<std::thread::id> m_threads;
};

// Entry name to bytes, read back from an archive's bytes.
std::map<std::string, std::string> unzip(const std::string& bytes)
{
    std::map<std::string, std::string> entries;
    std::istringstream in(bytes);
    Poco::Zip::ZipArchive archive(in);
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it)
    {
        // Reading the archive's directory has already moved the first stream, so each entry is
        // unpacked from a fresh stream over the same bytes.
        std::istringstream again(bytes);
        Poco::Zip::ZipInputStream zin(again, it->second);
        // The subscript creates the map entry even if no bytes follow, so an empty file still
        // counts as an entry.
        Poco::StreamCopier::copyToString(zin, entries[it->first]);
    }
    return entries;
}

// Counts files and folders directly inside the folder, without going deeper. One leftover folder
// is enough to make the result differ from 0.
std::size_t entriesIn(const std::string& folder)
{
    std::size_t count = 0;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
        ++count;
    return count;
}

class CZendeskRequestCreatorTest : public bremmel_test::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        // The archive's private folder is made below TMPDIR; a folder of the test's own shows what
        // is left behind.
        const char* old = std::getenv("TMPDIR");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned.
        m_oldTmp = old ? old : "";
        // Remembered separately from the text, so TearDown can tell a variable that was unset from
        // one that was set to an empty value.
        m_hadTmp = old != nullptr;
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        ASSERT_TRUE(CSingleton<CCurlInitializer>::getInstance()->initialize());
        CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
        m_service.start();
        CBmTransfersGlobalConfig::getInstance()->setHelpdeskBaseUrl(m_service.baseUrl());
        Poco::File(m_files.file("logs/old")).createDirectories();
        writeFile(m_files.file("logs/old/bm_transfers.log"), "library log\n");
        writeFile(m_files.file("app.log"), std::string(300000, 'a'));
        // The two files lie in different folders, which lets the first test see that the archive
        // names them by their last path part only.
        m_list = {m_files.file("logs/old/bm_transfers.log"), m_files.file("app.log")};
    }
    void TearDown() override
    {
        m_service.stop();
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        LoggedTest::TearDown();
    }

    // The text holds a percent sign, quotes and a line break on purpose: they have to reach the
    // helpdesk intact through the JSON escaping.
    void report(CZendeskRequestCreator& creator)
    {
        creator.startReportCreation(m_list, "Ann Example", "ann@example.org", "Upload stuck",
                                    "It stops at 99 % \"always\"\nsecond line");
    }

    // Kept apart from the folder of the input files, so that whatever is counted here was put
    // there by the code under test.
    bremmel_test::TempDir m_tmp;
    bremmel_test::TempDir m_files;
    std::string m_oldTmp;
    bool m_hadTmp = false;
    std::list<std::string> m_list;
    fake_service::FakeService m_service;
    // Built from the service, so it has to be declared after it.
    fake_service::HelpdeskRoutes m_desk{m_service};
    RecordingCallback m_callback;
};

} // namespace

TEST_F(CZendeskRequestCreatorTest, WholeReportUploadsTheArchiveAndOpensOneRequestReferringToIt)
{
    {
        CZendeskRequestCreator creator(&m_callback);
        report(creator);
        // The creator is still alive here, so this shows that the callback comes without the
        // destructor having to push it.
        ASSERT_TRUE(m_callback.waitFor(1));
    }
    // The braces make a list with one element of value 0, not an empty list. The assertion also
    // protects the index on the next line.
    ASSERT_EQ(m_callback.results(), std::vector<dt_error>{0});
    EXPECT_NE(m_callback.threads()[0], std::this_thread::get_id());

    std::vector<fake_service::HelpdeskUpload> uploads = m_desk.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].fileName, "app_files.zip");
    EXPECT_EQ(uploads[0].contentType, "application/binary");
    std::map<std::string, std::string> entries = unzip(uploads[0].bytes);
    // The size is checked before the subscripts below, because looking up a missing name would add
    // it to the map.
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["bm_transfers.log"], "library log\n");
    EXPECT_EQ(entries["app.log"], std::string(300000, 'a'));

    std::vector<fake_service::RecordedRequest> sent = m_service.recorder().requestsTo("/api/v2/requests.json");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // The body is compared byte by byte, so the alphabetical order of the keys, the lack of spaces
    // and the closing line break all matter. The token is the one the fake helpdesk gave out for
    // the upload.
    EXPECT_EQ(sent[0].body, "{\"request\":{\"comment\":{\"body\":\"It stops at 99 % \\\"always\\\"\\nsecond line\","
                            "\"uploads\":[\"upload-token-1\"]},\"requester\":{\"email\":\"ann@example.org\","
                            "\"name\":\"Ann Example\"},\"subject\":\"Upload stuck\"}}\n");
    EXPECT_EQ(m_desk.requests().size(), 1u);

    // Nothing of the archive is left, and nothing the user typed or the helpdesk answered is logged.
    EXPECT_EQ(entriesIn(m_tmp.path()), 0u);
    EXPECT_TRUE(logHas("Creating an error report...")) << logText();
    for (const char* secret : {"upload-token-1", "ann@example.org", "It stops", "filename="})
        EXPECT_FALSE(logHas(secret)) << secret;
}

// An empty list is no error: an archive without entries is still uploaded and a request is opened
// for it. There is no waitFor, since leaving the block already waits for the end.
TEST_F(CZendeskRequestCreatorTest, EmptyListSendsAnEmptyArchive)
{
    m_list.clear();
    {
        CZendeskRequestCreator creator(&m_callback);
        report(creator);
    }
    ASSERT_EQ(m_callback.results(), std::vector<dt_error>{0});
    ASSERT_EQ(m_desk.uploads().size(), 1u);
    EXPECT_TRUE(unzip(m_desk.uploads()[0].bytes).empty());
    EXPECT_EQ(m_desk.requests().size(), 1u);
}

TEST_F(CZendeskRequestCreatorTest, EachFailureEndsTheReportWithItsCodeAndOneCallback)
{
    // A connection cut inside the reply's head fails as the byte layer or the head parser sees it.
    const dt_error ANY_FAILURE = 0xffffffffu;
    struct Case
    {
        const char* name;
        const char* faultPath; // empty: no fault
        fake_service::Fault fault;
        bool missingFile;
        dt_error expected;
        // True when the upload step succeeds, so that a POST for the request itself is expected as
        // well.
        bool uploaded;
        const char* logLine;
    };
    fake_service::Fault status500;
    status500.status = 500;
    fake_service::Fault emptyReply;
    // Valid JSON without the upload object, so parsing succeeds and the check of the members
    // fails.
    emptyReply.body = "{}";
    fake_service::Fault numericToken;
    // The dotted name reaches into the reply: the upload object stays, but its token becomes a
    // number where a string is needed.
    numericToken.setMembers = {{"upload.token", Json::Value(5)}};
    fake_service::Fault notJson;
    notJson.body = "<html>busy</html>";
    fake_service::Fault status422;
    status422.status = 422;
    fake_service::Fault status503;
    status503.status = 503;
    fake_service::Fault cut;
    cut.closeAfterBytes = 20;

    // The same kind of fault gives different codes depending on the step. A refused upload (500)
    // ends with 14 and sends no request; a request answered with 422 ends with 12 and one answered
    // with 503 with 2, both after a successful upload. Replies that cannot be parsed give 2 in
    // either step.
    const Case cases[] = {
        {"unreadable file", "", {}, true, 2, false, "Error compresssing files"},
        {"upload refused", "/api/v2/uploads.json", status500, false, 14, false, "Error upload zip archive"},
        {"upload reply without upload", "/api/v2/uploads.json", emptyReply, false, 2, false,
         "Error in function upload : Error parsing response from Zendesk, received after file upload: upload object "
         "is missing or invalid"},
        {"numeric token", "/api/v2/uploads.json", numericToken, false, 2, false,
         "Error in function upload : Error parsing response from Zendesk, received after file upload: token object "
         "is missing or invalid"},
        {"upload reply not JSON", "/api/v2/uploads.json", notJson, false, 2, false,
         "Error in function upload : Error parsing response from Zendesk, received after file upload"},
        {"upload reply cut", "/api/v2/uploads.json", cut, false, ANY_FAILURE, false, "Error upload zip archive"},
        {"request refused", "/api/v2/requests.json", status422, false, 12, true, ""},
        {"helpdesk failing", "/api/v2/requests.json", status503, false, 2, true, ""},
        {"request reply not JSON", "/api/v2/requests.json", notJson, false, 2, true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Faults and recorded requests are cleared for each row, so the counts below belong to
        // that row alone. The helpdesk's accepted requests are not cleared, which the check after
        // the loop relies on.
        m_service.faults().clear();
        m_service.recorder().clear();
        if (*c.faultPath)
            m_service.setFault("POST", c.faultPath, c.fault);
        // A copy, so that the missing file of one row does not stay in the list for the next.
        std::list<std::string> files = m_list;
        if (c.missingFile)
            files.push_back(m_files.file("gone.log"));
        RecordingCallback callback;
        {
            CZendeskRequestCreator creator(&callback);
            creator.startReportCreation(files, "Ann", "ann@example.org", "s", "b");
        }
        ASSERT_EQ(callback.results().size(), 1u);
        if (c.expected == ANY_FAILURE)
            EXPECT_NE(callback.results()[0], DT_SUCCESS);
        else
            EXPECT_EQ(callback.results()[0], c.expected);
        // The missing file stops the report before anything is sent; in the other rows exactly one
        // upload is tried, so a failure is not retried.
        EXPECT_EQ(m_service.recorder().requestsTo("/api/v2/uploads.json").size(), c.missingFile ? 0u : 1u);
        EXPECT_EQ(m_service.recorder().requestsTo("/api/v2/requests.json").size(), c.uploaded ? 1u : 0u);
        EXPECT_TRUE(logHas(c.logLine)) << logText();
        EXPECT_EQ(entriesIn(m_tmp.path()), 0u);
    }
    // Only the helpdesk whose reply was garbled had taken the request.
    EXPECT_EQ(m_desk.requests().size(), 1u);
}

TEST_F(CZendeskRequestCreatorTest, UnreachableHelpdeskIsReportedOnce)
{
    std::string url;
    {
        // The peer lives only in this block. Once it is gone the address is still well formed but
        // has no listener, so the report must not start before the block ends.
        bremmel_test::ScriptedPeer closed;
        url = closed.url("");
        url.pop_back(); // no trailing "/"
    }
    CBmTransfersGlobalConfig::getInstance()->setHelpdeskBaseUrl(url);
    {
        CZendeskRequestCreator creator(&m_callback);
        report(creator);
    }
    ASSERT_EQ(m_callback.results().size(), 1u);
    // The exact code is left open; the test asks only for a failure, reported once.
    EXPECT_NE(m_callback.results()[0], DT_SUCCESS);
    EXPECT_TRUE(logHas("Error check failed in file: ")) << logText();
    EXPECT_EQ(entriesIn(m_tmp.path()), 0u);
}

TEST_F(CZendeskRequestCreatorTest, SecondStartWaitsUntilTheFirstReportHasEnded)
{
    fake_service::Fault slow;
    slow.delayMs = 500;
    // The delay applies to the first upload only. It keeps the first report running long enough
    // for the second start to meet it.
    slow.times = 1;
    m_service.setFault("POST", "/api/v2/uploads.json", slow);

    CZendeskRequestCreator creator(&m_callback);
    report(creator);
    report(creator);
    // The first report called back before the second start returned.
    EXPECT_GE(m_callback.results().size(), 1u);
    ASSERT_TRUE(m_callback.waitFor(2));
    EXPECT_EQ(m_callback.results(), (std::vector<dt_error>{0, 0}));
    EXPECT_EQ(m_desk.requests().size(), 2u);
    std::vector<fake_service::HelpdeskUpload> uploads = m_desk.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    // The second request must name the second archive's token, which shows that no token is
    // carried over from the first report.
    EXPECT_EQ(m_desk.requests()[1]["comment"]["uploads"][0].asString(), uploads[1].token);
}

// With no callback to wait on, the destructor is the only point of synchronisation: the request
// must have arrived by the time the block is left.
TEST_F(CZendeskRequestCreatorTest, WithoutCallbackTheReportStillRunsAndTheCreatorWaitsForIt)
{
    {
        CZendeskRequestCreator creator(nullptr);
        report(creator);
    }
    EXPECT_EQ(m_desk.requests().size(), 1u);
    EXPECT_TRUE(logHas("Creating an error report...")) << logText();
}
