/*
 * Logs through the BM_LOG macros into a temporary application folder and reads the file back to
 * check format, path, levels, rotation and behaviour under threads and at process exit. The logger
 * is made on first use and takes its folder from the global configuration at that moment. Tests
 * that need another folder or a new logger therefore call CLogger::uninitialize() and let the next
 * line make it again. The fixture does the same around each test, because logger and configuration
 * are shared by the whole process.
 */
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

using namespace bm_transfers;

namespace
{

// Widens character by character, which is right only for ASCII paths.
std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

class CLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without this, a logger from an earlier test would go on writing to its old file.
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(wide(folder()));
    }
    void TearDown() override
    {
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    // Two levels deep and with a space in the name. The fixture does not create it, so the logging
    // code has to.
    std::string folder() const { return m_dir.path() + "/app files/nested"; }
    std::string logPath(const std::string& suffix = "") const { return folder() + "/bm_transfers.log" + suffix; }
    std::string logText() const { return bremmel_test::readFile(logPath()); }

    bremmel_test::TempDir m_dir;
};

} // namespace

// The expression must match the whole file, so an extra line or a missing line end fails as well.
TEST_F(CLoggerTest, WritesOneLineInTheFixedPatternIntoTheAppFolder)
{
    BM_LOG_INFO("hello " << 42);
    BM_LOG_ERROR("bad " << 'x');
    const std::string text = logText();
    // Raw text for the common start of a line: date, time with milliseconds after a third colon,
    // then a bracket holding a number and a text.
    const std::string stamp = R"(\[\d{1,2}-\d{1,2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] \[\d+ [^\]]*\] )";
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp + R"(\[Information\] hello 42\n)" + stamp +
                                                  R"(\[Error\] bad x\n)")))
        << text;
}

// The path follows the current folder setting. Asking for it is enough to have the folder exist;
// with an empty setting the bare file name is left, which is relative to the working directory.
TEST_F(CLoggerTest, PathIsTheAppFolderOrTheBareNameWithoutOne)
{
    std::string path;
    CLogger::getLogFilePath(path);
    EXPECT_EQ(path, logPath());
    EXPECT_TRUE(Poco::File(folder()).isDirectory());

    CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    CLogger::getLogFilePath(path);
    EXPECT_EQ(path, "bm_transfers.log");
    EXPECT_EQ(CBmTransfersGlobalConfig::getFirstLogFileName(), "bm_transfers.log");
}

// Changing the folder does not move a logger that already exists: the second line still lands in
// the first file. Only after uninitialize() does the next line open a log in the new folder.
TEST_F(CLoggerTest, PathIsFixedWhenTheLoggerIsMade)
{
    BM_LOG_INFO("first folder");
    bremmel_test::TempDir other;
    CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(wide(other.path()));
    BM_LOG_INFO("still first folder");
    CLogger::uninitialize();
    BM_LOG_INFO("second folder");

    EXPECT_NE(logText().find("still first folder"), std::string::npos);
    EXPECT_NE(bremmel_test::readFile(other.path() + "/bm_transfers.log").find("second folder"), std::string::npos);
}

// A new logger passes information but not debug. Setting verbose to false then lets debug through
// but not trace, and true lets trace through too, so "false" is not the same as "never set".
TEST_F(CLoggerTest, LevelsFollowTheVerboseSetting)
{
    BM_LOG_DEBUG("dropped at start");
    BM_LOG_INFO("info kept");
    CBmTransfersGlobalConfig::getInstance()->setVerboseLogging(false);
    BM_LOG_DEBUG("debug kept");
    BM_LOG_TRACE("trace dropped");
    CBmTransfersGlobalConfig::getInstance()->setVerboseLogging(true);
    BM_LOG_TRACE("trace kept");
    CLogger::getInstance()->setVerbose(false);
    BM_LOG_TRACE("trace dropped again");
    CLogger::getInstance()->setVerbose(true);
    // Verbose was on just before this. The next logger starts at the information level again, so
    // the setting does not carry over.
    CLogger::uninitialize();
    BM_LOG_DEBUG("debug dropped after re-creation");
    BM_LOG_INFO("info after re-creation");

    const std::string text = logText();
    // The lines that must not appear all contain "dropped", so one search covers them.
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    for (const char* kept : {"info kept", "debug kept", "trace kept", "info after re-creation"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

TEST_F(CLoggerTest, RotatesAtTwoMegabytesAndKeepsFiveArchives)
{
    const std::string filler(1000, 'x');
    // 2,097,152 bytes. The loop below writes about 7.5 times that, counting 60 bytes per line for
    // prefix and line end, so more than five archives arise and the purge has to act.
    const size_t limit = 2 * 1024 * 1024;
    // Seven rotations' worth of lines.
    for (size_t written = 0; written < 7 * limit + limit / 2; written += filler.size() + 60)
        BM_LOG_INFO(filler);
    CLogger::uninitialize();

    // Which numbers survive the purge is Poco's business; how many and how large they are is ours.
    EXPECT_LT(Poco::File(logPath()).getSize(), limit + 2000);
    std::vector<std::string> names;
    Poco::File(folder()).list(names);
    int archives = 0;
    for (const std::string& name : names)
    {
        if (name == "bm_transfers.log")
            continue;
        ASSERT_EQ(name.rfind("bm_transfers.log.", 0), 0u) << name;
        ++archives;
        const Poco::File::FileSize size = Poco::File(folder() + "/" + name).getSize();
        // A file is rotated only once it has reached the limit, so an archive may overshoot by the
        // last line. That line is a little over 1000 bytes, well inside the allowance of 2000.
        EXPECT_GE(size, limit) << name;
        EXPECT_LT(size, limit + 2000) << name;
    }
    EXPECT_EQ(archives, 5);
}

// Logging must not throw when the file cannot be opened, because the caller is in the middle of
// other work.
TEST_F(CLoggerTest, AFolderThatCannotBeMadeCostsTheLinesNotTheCallerAndTheLogRecovers)
{
    const std::string blocked = m_dir.file("blocked");
    // A regular file already has the folder's name, so creating the directory fails.
    bremmel_test::writeFile(blocked, "a file where the folder should be");
    CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(wide(blocked));
    CLogger::uninitialize();
    BM_LOG_ERROR("nowhere to go");
    BM_LOG_ERROR("still nowhere");

    // The same logger writes again once its folder can be had.
    Poco::File(blocked).remove();
    Poco::File(blocked).createDirectory();
    BM_LOG_INFO("back again");
    const std::string text = bremmel_test::readFile(blocked + "/bm_transfers.log");
    EXPECT_NE(text.find("back again"), std::string::npos);
    // Lines logged while the folder was blocked are lost, not held back and written later.
    EXPECT_EQ(text.find("nowhere"), std::string::npos);
}

// Four writers log 500 lines each while this thread deletes the logger 50 times and logs a line
// each round. All 2050 lines must arrive whole, which shows that deletion neither cuts a line nor
// loses one. They are short enough to stay far below the rotation size, so one file holds them
// all.
TEST_F(CLoggerTest, ThreadsWriteWholeLinesWhileTheLoggerIsDeletedAndRemade)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                BM_LOG_INFO("writer " << t << " line " << i << " end");
        });
    for (int round = 0; round < 50; ++round)
    {
        CLogger::uninitialize();
        // Changes the level during the writing; information lines pass at either setting.
        CBmTransfersGlobalConfig::getInstance()->setVerboseLogging(round % 2 == 0);
        BM_LOG_INFO("round " << round << " end");
    }
    for (std::thread& writer : writers)
        writer.join();
    CLogger::uninitialize();

    const std::string text = logText();
    const std::regex line(R"(\[[^\]]+\] \[[^\]]+\] \[Information\] (writer \d line \d+|round \d+) end)");
    size_t start = 0;
    int lines = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        // Text after the last line end would be a line that was cut off.
        ASSERT_NE(end, std::string::npos);
        ASSERT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
        start = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 4 * 500 + 50);
}

TEST_F(CLoggerTest, TheLastLoggerIsClosedCleanlyAtProcessExit)
{
    // The library shutdown re-creates the log with its last lines and leaves it to the process exit.
    ::testing::FLAGS_gtest_death_test_style = "fast"; // the child writes into this fixture's folder
    // The block runs in a forked child, where std::exit() destroys the static objects. The parent
    // checks the exit code and then finds the child's line in the shared folder.
    EXPECT_EXIT(
        {
            CLogger::uninitialize();
            BM_LOG_INFO("last line before exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(logText().find("last line before exit"), std::string::npos);
}

TEST_F(CLoggerTest, AThreadStillLoggingWhileTheProcessExitsDoesNotBringItDown)
{
    // A detached thread (a proxy warm-up, a late callback) may log at any moment of the exit, also
    // after the library's statics are gone.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The point at which the exit meets the writing thread varies, so several rounds are run.
    for (int round = 0; round < 5; ++round)
    {
        // The child waits for a first written line, so the exit surely meets a thread that is
        // logging. std::exit() does not unwind the stack, so the detached thread can go on using
        // the local flag. A crash would end the child with a signal instead of code 0.
        EXPECT_EXIT(
            {
                std::atomic<bool> writing{false};
                std::thread([&writing] {
                    for (;;)
                    {
                        BM_LOG_INFO("late line");
                        writing = true;
                    }
                }).detach();
                while (!writing)
                    std::this_thread::yield();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
