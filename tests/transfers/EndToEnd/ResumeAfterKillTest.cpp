// A transfer killed with SIGKILL at a random moment and started again from its store ends with the
// same bytes on the other side, and sends again no more than the parts that were in flight. The
// transfers run in bremmel-demo processes, as the application would run them; the service double
// runs here and records every request.

#include "tests/transfers/EndToEnd/EndToEndSupport.h"

#include <Poco/DirectoryIterator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

using namespace bremmel_e2e;

namespace
{

enum class Direction
{
    Upload,
    Download
};

// What one killed and resumed run came to.
struct Outcome
{
    bool resumed = false; // the second process ended with every group completed
    bool killedMidway = false;
    bool erroredOnResume = false; // a group failed after the restart and had to be resumed
    int corruptFiles = 0;         // files not on the other side with their bytes
    int falseCompleted = 0;       // files reported COMPLETED whose bytes are wrong
    int partsResent = 0;
    std::string report;
};

bool isTransfer(const fake_service::RecordedRequest& request, Direction direction)
{
    const std::string path = request.path();
    if (direction == Direction::Upload)
        return request.method == "PUT" && (path.rfind("/upload/", 0) == 0 || path.rfind("/parts/", 0) == 0);
    return request.method == "GET" && path.rfind("/objects/", 0) == 0;
}

// Uploads: parts the service had received whole and was sent again. Downloads: ranges asked for again
// that overlap a range asked for before.
int partsResent(const std::vector<fake_service::RecordedRequest>& requests, Direction direction,
                std::size_t expectedParts)
{
    if (direction == Direction::Upload)
    {
        std::size_t whole = 0;
        for (const auto& request : requests)
        {
            const std::string length = request.header("Content-Length");
            if (isTransfer(request, direction) && !length.empty() && std::stoull(length) == request.bodySize)
                ++whole;
        }
        return whole > expectedParts ? static_cast<int>(whole - expectedParts) : 0;
    }
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> asked;
    int again = 0;
    for (const auto& request : requests)
    {
        if (!isTransfer(request, direction))
            continue;
        std::uint64_t first = 0;
        std::uint64_t last = UINT64_MAX;
        const std::string range = request.header("Range");
        if (range.rfind("bytes=", 0) == 0)
        {
            const std::size_t dash = range.find('-');
            first = std::stoull(range.substr(6, dash - 6));
            if (dash + 1 < range.size())
                last = std::stoull(range.substr(dash + 1));
        }
        auto& before = asked[request.path()];
        if (std::any_of(before.begin(), before.end(), [&](const std::pair<std::uint64_t, std::uint64_t>& r) {
                return first <= r.second && r.first <= last;
            }))
            ++again;
        before.emplace_back(first, last);
    }
    return again;
}

// The only folder the download group made below `into`.
std::string groupFolder(const std::string& into)
{
    for (Poco::DirectoryIterator it(into), end; it != end; ++it)
    {
        if (it->isDirectory())
            return it.path().toString();
    }
    return std::string();
}

Outcome runOnce(Direction direction, unsigned seed)
{
    Outcome outcome;
    bremmel_test::TempDir dir;
    fake_service::FakeService service;
    service.start();
    addBucket(service);
    const std::vector<SampleFile> files = sampleFiles(seed);
    const std::string source = dir.path() + "/source";
    const std::string into = dir.path() + "/into";
    const std::string store = dir.path() + "/store";
    writeFolder(source, files);
    Poco::File(into).createDirectories();
    // Every part answers only after a while, so that the transfer is still under way when it is killed.
    fake_service::Fault slow;
    slow.delayMs = 400;
    service.setFault("PUT", "/upload/*", slow);
    service.setFault("PUT", "/parts/*", slow);
    service.setFault("GET", "/objects/*", slow);
    std::size_t expectedParts = 0;
    for (const SampleFile& file : files)
    {
        expectedParts += file.bytes.size() > kPartSize ? (file.bytes.size() + kPartSize - 1) / kPartSize : 1;
        if (direction == Direction::Download)
            service.state().putObject(kBucketId, file.id, file.bytes, file.bytes.size() > kPartSize ? kPartSize : 0);
    }

    const std::vector<std::string> common{
        BREMMEL_DEMO_PROGRAM, "--service", service.baseUrl(), "--store", store, "--quiet", "--timeout", "120"};
    std::vector<std::string> first = common;
    for (const char* arg : {"--bucket", "bucket-1:token-1", "--folder", source.c_str(), "--into", into.c_str(),
                            "--part-size", "262144", "--only"})
        first.emplace_back(arg);
    first.emplace_back(direction == Direction::Upload ? "upload" : "download");
    {
        ChildProcess child(first, dir.path() + "/first.out");
        if (!child.started())
        {
            outcome.report = "bremmel-demo did not start";
            return outcome;
        }
        // Killed once it moves data, after a pause that the seed chooses.
        bremmel_test::waitUntil(
            [&] {
                for (const auto& request : service.recorder().requests())
                {
                    if (isTransfer(request, direction))
                        return true;
                }
                return !child.running();
            },
            std::chrono::milliseconds(60000));
        std::this_thread::sleep_for(std::chrono::milliseconds((seed * 7919u) % 1100u));
        outcome.killedMidway = child.running();
        child.kill();
        child.waitForExit(std::chrono::milliseconds(30000));
    }

    std::vector<std::string> second = common;
    second.emplace_back("--resume");
    ChildProcess child(second, dir.path() + "/second.out");
    child.waitForExit(std::chrono::milliseconds(150000));
    outcome.resumed = child.exitCode() == 0;
    const std::string ends = child.output();
    outcome.erroredOnResume = ends.find("RESUMED 0 times\n") == std::string::npos;
    if (outcome.erroredOnResume)
        outcome.report += "a group failed after the restart; ";

    const std::string folder = groupFolder(into);
    for (const SampleFile& file : files)
    {
        std::string bytes;
        if (direction == Direction::Upload)
        {
            auto object = service.state().object(kBucketId, file.id);
            bytes = object ? object->bytes : std::string();
        }
        else
        {
            bytes = bremmel_test::readFile(folder + "/" + file.relative);
        }
        const bool intact = bytes == file.bytes;
        const std::string completed =
            std::string("END ") + (direction == Direction::Upload ? "upload " : "download ") + file.id + " COMPLETED";
        if (!intact)
        {
            ++outcome.corruptFiles;
            outcome.report += file.relative + " is not intact (" + std::to_string(bytes.size()) + " bytes); ";
            if (ends.find(completed + "\n") != std::string::npos)
                ++outcome.falseCompleted;
        }
    }
    outcome.partsResent = partsResent(service.recorder().requests(), direction, expectedParts);
    if (!outcome.resumed)
        outcome.report += "the resumed run ended with " + std::to_string(child.exitCode()) + ": " + ends;
    if (!outcome.report.empty())
    {
        dir.keep();
        outcome.report += " (store, logs and files kept in " + dir.path() + ")";
    }
    return outcome;
}

struct Case
{
    Direction direction;
    unsigned seed;
};

class ResumeAfterKillTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

// Parts in flight when the process died are the most that may go again: the engine runs two at once.
TEST_P(ResumeAfterKillTest, KilledTransferResumesFromTheStoreWithIdenticalBytes)
{
    const Outcome outcome = runOnce(GetParam().direction, GetParam().seed);
    EXPECT_TRUE(outcome.resumed) << outcome.report;
    EXPECT_FALSE(outcome.erroredOnResume) << outcome.report;
    EXPECT_EQ(0, outcome.corruptFiles) << outcome.report;
    EXPECT_EQ(0, outcome.falseCompleted) << outcome.report;
    EXPECT_LE(outcome.partsResent, 2) << outcome.report;
    EXPECT_TRUE(outcome.killedMidway) << "the first process ended before it was killed";
}

INSTANTIATE_TEST_SUITE_P(Seeds, ResumeAfterKillTest,
                         ::testing::Values(Case{Direction::Upload, 1}, Case{Direction::Upload, 2},
                                           Case{Direction::Upload, 3}, Case{Direction::Download, 1},
                                           Case{Direction::Download, 2}, Case{Direction::Download, 3}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.direction == Direction::Upload ? "Upload" : "Download") +
                                    std::to_string(param.param.seed);
                         });

// The soak: BREMMEL_SOAK_RUNS runs (100 unless set), uploads and downloads in turn, one summary line.
// Outside the normal suite: tests/soak/run-resume-soak runs it.
TEST(ResumeAfterKillSoak, DISABLED_ManySeeds)
{
    const char* runsText = std::getenv("BREMMEL_SOAK_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 100;
    int killedMidway = 0;
    int notResumed = 0;
    int erroredOnResume = 0;
    int corrupt = 0;
    int falseCompleted = 0;
    int resent = 0;
    for (int run = 0; run < runs; ++run)
    {
        const Direction direction = run % 2 == 0 ? Direction::Upload : Direction::Download;
        const Outcome outcome = runOnce(direction, 1000u + static_cast<unsigned>(run));
        killedMidway += outcome.killedMidway ? 1 : 0;
        notResumed += outcome.resumed ? 0 : 1;
        erroredOnResume += outcome.erroredOnResume ? 1 : 0;
        corrupt += outcome.corruptFiles;
        falseCompleted += outcome.falseCompleted;
        resent += outcome.partsResent;
        if (!outcome.report.empty())
            std::cerr << "run " << run << (direction == Direction::Upload ? " (upload): " : " (download): ")
                      << outcome.report << std::endl;
    }
    std::cout << "resume soak: runs " << runs << " (killed mid-transfer " << killedMidway << "), corrupt files "
              << corrupt << ", false COMPLETED " << falseCompleted << ", parts re-sent " << resent
              << ", failed after the restart " << erroredOnResume << ", not resumed " << notResumed << std::endl;
    EXPECT_EQ(0, corrupt);
    EXPECT_EQ(0, falseCompleted);
    EXPECT_EQ(0, notResumed);
    EXPECT_EQ(0, erroredOnResume);
}
