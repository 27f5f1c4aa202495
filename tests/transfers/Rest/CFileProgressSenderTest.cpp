/*
 * Checks when CFileProgressSender sends progress to the service, in which order, and what happens
 * to reports in flight. The sender runs on a clock that the test moves, so intervals pass without
 * waiting. A file's first report sets its time stamp without being sent, and a later one goes out
 * once the interval has passed since that stamp. Sending happens on other threads, so tests wait
 * for the service's records or destroy the sender before they compare. Slow or stuck replies are
 * made with faults on the status path.
 */
#include "bm-transfers/Rest/CFileProgressSender.h"
#include "bm-transfers/Rest/CFileProgressSenderHelper.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Rest/RestTestFixture.h"

#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

using namespace bm_transfers;

namespace
{

// A sender whose clock the test moves.
class ClockedSender : public CFileProgressSender
{
public:
    ClockedSender(unsigned interval, std::atomic<long long>& seconds)
        : CFileProgressSender(interval), m_seconds(seconds)
    {}

protected:
    // The unit is microseconds: second 1000 becomes 1000500000. The added half second is the same
    // in each reading, so differences between two readings stay whole seconds.
    Poco::Timestamp::TimeVal currentTime() const override { return m_seconds.load() * 1000000 + 500000; }

private:
    // A reference, so that the test can move the clock after construction. It is atomic because
    // the test may advance it from a second thread while the sender reads it.
    std::atomic<long long>& m_seconds;
};

class CFileProgressSenderTest : public bremmel_test::RestTestFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the loop needs its service. The files must exist
        // there, because reportsOf() reads their records.
        RestTestFixture::SetUp();
        for (const char* id : {"f1", "f2"})
        {
            fake_service::FileRecord file;
            file.bucketId = kBucketId;
            file.fileId = id;
            service().state().addFile(file);
        }
    }

    std::vector<std::pair<std::string, std::uint64_t>> reportsOf(const std::string& fileId)
    {
        // The record is used without a check, so the file must have been added to the service
        // before.
        return service().state().file(kBucketId, fileId)->statusReports;
    }

    void report(CFileProgressSender& sender, const std::string& fileId, unsigned long long progress)
    {
        std::string file = fileId;
        std::string bucket = kBucketId;
        std::string token = kToken;
        sender.reportProgress(file, bucket, token, progress);
    }

    std::atomic<long long> m_seconds{1000};
};

} // namespace

TEST_F(CFileProgressSenderTest, SendsAtMostOneReportPerFileAndInterval)
{
    {
        // With an interval of 300, f1 is stamped at 0, so 100 is too early and 300 sends progress
        // 30. That restarts the count: 599 is 299 seconds later and is dropped, 600 sends 50. The
        // stamp of f2 is at 150, so 449 is dropped and 450 sends 3. The clock steps back from 600
        // to 449 between the files, which is harmless because the stamps are kept per file.
        ClockedSender sender(300, m_seconds);
        const long long start = m_seconds;
        struct Step
        {
            long long at;
            const char* file;
            unsigned long long progress;
        } steps[] = {{0, "f1", 10},   {100, "f1", 20}, {150, "f2", 1}, {300, "f1", 30},
                     {599, "f1", 40}, {600, "f1", 50}, {449, "f2", 2}, {450, "f2", 3}};
        for (const Step& step : steps)
        {
            m_seconds = start + step.at;
            report(sender, step.file, step.progress);
        }
    } // the destructor waits for every report started

    using Reports = std::vector<std::pair<std::string, std::uint64_t>>;
    EXPECT_EQ((Reports{{"UPLOADING", 30}, {"UPLOADING", 50}}), reportsOf("f1"));
    EXPECT_EQ((Reports{{"UPLOADING", 3}}), reportsOf("f2"));
}

TEST_F(CFileProgressSenderTest, IntervalZeroMeansFiveMinutes)
{
    // Interval 0 stands for 300 seconds. The first report stamps second 1000 and the one at 1299
    // is dropped.
    ClockedSender sender(0, m_seconds);
    report(sender, "f1", 1);
    m_seconds += 299;
    report(sender, "f1", 2);
    sender.setSendInterval(10);
    m_seconds += 1; // 300 s after the stamp, but the interval now is 10 s: sends
    report(sender, "f1", 3);
    // Waiting here makes sure that the first report has arrived before the interval changes again,
    // so the counts of 1 and 2 belong to separate sends.
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return reportsOf("f1").size() == 1; }));
    // Back to the default: the last send was at 1300, so progress 4 at 1599 is dropped and
    // progress 5 at 1600 goes out.
    sender.setSendInterval(0);
    m_seconds += 299;
    report(sender, "f1", 4);
    m_seconds += 1;
    report(sender, "f1", 5);
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return reportsOf("f1").size() == 2; }));
    EXPECT_EQ(5u, reportsOf("f1").back().second);
}

TEST_F(CFileProgressSenderTest, HelperSendsWithTheRegisteredBucketOnly)
{
    Poco::SharedPtr<CFileProgressSender> sender(new ClockedSender(1, m_seconds));
    CFileProgressSenderHelper helper(sender);
    std::string file = "f1";
    // The first report for the file only sets its stamp, so the request counted below is the one
    // with progress 2.
    helper.reportProgress(file, 1);
    m_seconds += 1;
    helper.reportProgress(file, 2); // not registered yet: empty bucket id and token
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return service().recorder().count() == 1; }));
    EXPECT_NE(std::string::npos, service().recorder().requests()[0].body.find("\"bucketId\":\"\",\"fileId\":\"f1\""));

    std::string bucket = kBucketId;
    std::string token = kToken;
    // Reports made after this carry the registered bucket and token. The service can now match the
    // file, so its record gets one entry, with progress 3 and not the earlier 2.
    helper.registerGroup(bucket, token);
    m_seconds += 1;
    helper.reportProgress(file, 3);
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return reportsOf("f1").size() == 1; }));
    EXPECT_EQ(3u, reportsOf("f1")[0].second);
}

TEST_F(CFileProgressSenderTest, DestructorWaitsForAReportInFlight)
{
    // The delay keeps the report in flight when the sender is destroyed, and status 500 makes its
    // end visible as an error line in the log.
    fake_service::Fault slow;
    slow.delayMs = 300;
    slow.status = 500;
    service().setFault("POST", std::string("/api/v2/bucket/") + kBucketId + "/file/f1/status", slow);
    {
        auto sender = std::make_unique<ClockedSender>(1, m_seconds);
        report(*sender, "f1", 1);
        m_seconds += 1;
        report(*sender, "f1", 2);
        // Makes sure that the request has left, so the destructor really meets a running exchange
        // and not a report that is still waiting to start.
        ASSERT_TRUE(bremmel_test::waitUntil([this] { return service().recorder().count() == 1; }));
        sender.reset(); // the report is still waiting for its reply here
        // The line is written after the reply has come, so finding it directly after reset() shows
        // that the destructor waited for the exchange to end.
        EXPECT_TRUE(logged("Error sending progress to server (invalid or no response): file id = f1"))
            << "the sender went before its report had ended";
    }
}

TEST_F(CFileProgressSenderTest, ReportsAreNotHeldUpWhileOneIsBeingSent)
{
    // The delay of 60 seconds is longer than the 20 seconds allowed further down, so a sender that
    // blocks other callers cannot pass by luck.
    fake_service::Fault stuck;
    stuck.delayMs = 60000;
    service().setFault("POST", std::string("/api/v2/bucket/") + kBucketId + "/file/f1/status", stuck);
    ClockedSender sender(1, m_seconds);
    report(sender, "f1", 1);
    m_seconds += 1;
    report(sender, "f1", 2);
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return service().recorder().count() == 1; }));

    // With the send in flight, the progress path of other files and the interval setter go on.
    auto others = std::async(std::launch::async, [&] {
        report(sender, "f2", 1);
        m_seconds += 1;
        report(sender, "f2", 2);
        sender.setSendInterval(5);
    });
    // The wait on a separate thread is limited, so a blocked sender shows up as a failed check
    // instead of a test that hangs.
    const bool done = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Has to come before others.wait() and before the sender's destructor, both of which could
    // otherwise last as long as the stuck reply.
    service().stop(); // ends the stuck reply, so the sender can go
    EXPECT_TRUE(done) << "reportProgress waited for another file's HTTP exchange";
    others.wait();
}

TEST_F(CFileProgressSenderTest, ReportsQueuedBehindASlowOneHoldNoPoolThreadAndGoOutInOrder)
{
    // With f1 these make nine files, enough to show whether a waiting report occupies a thread of
    // its own.
    const std::vector<std::string> files = {"f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
    for (const auto& id : files)
    {
        fake_service::FileRecord file;
        file.bucketId = kBucketId;
        file.fileId = id;
        service().state().addFile(file);
    }
    fake_service::Fault slow;
    slow.delayMs = 60000;
    // The fault is used up by one request, so the first report of f1 is held back and the others
    // are answered at once.
    slow.times = 1;
    service().setFault("POST", std::string("/api/v2/bucket/") + kBucketId + "/file/f1/status", slow);

    ClockedSender sender(1, m_seconds);
    // This first round only sets the stamps of the nine files, so one second later the next report
    // of any of them is due.
    report(sender, "f1", 1);
    for (const auto& id : files)
        report(sender, id, 1);
    m_seconds += 1;
    report(sender, "f1", 2);
    // The request of f1 must be under way before the others are reported, or they would not line
    // up behind it and the order checked below would be open.
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return service().recorder().count() == 1; }));
    for (const auto& id : files)
        report(sender, id, 2);

    // Only the run that is sending keeps a thread of the default pool.
    EXPECT_TRUE(bremmel_test::waitUntil([] { return Poco::ThreadPool::defaultPool().used() == 1; }))
        << Poco::ThreadPool::defaultPool().used() << " pool threads busy";

    // Ends the 60-second delay, which lets the queue move on.
    service().releaseDelays();
    // One request of f1 plus eight queued ones.
    ASSERT_TRUE(bremmel_test::waitUntil([this] { return service().recorder().count() == 9; }));
    const auto requests = service().recorder().requests();
    EXPECT_NE(std::string::npos, requests[0].path().find("/file/f1/"));
    // Index 0 is f1, so file i belongs to request i + 1. This demands the order in which the files
    // were reported.
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_NE(std::string::npos, requests[i + 1].path().find("/file/" + files[i] + "/")) << i;
}
