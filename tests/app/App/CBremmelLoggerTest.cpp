/*
 * Checks the application's file logger by writing through the log macros and reading the file
 * back. The logger is one instance for the whole process, so the fixture drops it before and after
 * a test, and a test then gives it a path with configure(). Lines written before that are lost,
 * and a fresh instance starts at information level. The tests go on to cover failed opening,
 * rotation by size and statements from several threads at once.
 */
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace bremmel;

namespace
{

// Matches the start of a log line up to the space before the level, so a test appends its level
// and text directly. The first two parts of the date may have one or two digits; the milliseconds
// have three.
const std::string kStamp = R"(\[\d{1,2}-\d{1,2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] \[\d+ [^\]]*\] )";

class CBremmelLoggerTest : public ::testing::Test
{
protected:
    // Path and level live in the shared instance and would otherwise carry over from the test
    // before.
    void SetUp() override { CBremmelLogger::uninitialize(); }
    void TearDown() override { CBremmelLogger::uninitialize(); }

    // A folder that does not exist yet, as on a first run with a fresh home folder.
    std::string folder() const { return m_dir.path() + "/Library/Application Support/Bremmel CEF/"; }
    // Has the doubled slash that AppGlobalSettings produces, so the logger is tried with the
    // spelling it gets from the application.
    std::string logPath(const std::string& suffix = "") const { return folder() + "/bm_app.log" + suffix; }
    std::string logText() const { return bremmel_test::readFile(logPath()); }
    void configure(const std::string& path) { CBremmelLogger::getInstance()->configure({path}); }

    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(CBremmelLoggerTest, FirstLineOfAFirstRunLandsInTheFixedPatternInAFolderItCreates)
{
    // Without this check, a folder left from elsewhere could hide that the logger creates the
    // missing folders itself.
    ASSERT_FALSE(Poco::File(m_dir.path() + "/Library").exists());
    configure(logPath());
    BM_APP_LOG_INFO("******************* Starting Bremmel *******************");
    BM_APP_LOG_WARNING("careful " << 7);
    BM_APP_LOG_ERROR("bad " << 'x');

    const std::string text = logText();
    // The match must cover the whole text, so an extra line, a missing line break or a changed
    // order fails as well.
    EXPECT_TRUE(std::regex_match(text, std::regex(kStamp + R"(\[Information\] \*+ Starting Bremmel \*+\n)" + kStamp +
                                                  R"(\[Warning\] careful 7\n)" + kStamp + R"(\[Error\] bad x\n)")))
        << text;
}

TEST_F(CBremmelLoggerTest, AFreshHomeFolderGetsTheApplicationLogWithItsFirstLine)
{
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", m_dir.path().c_str(), 1);
    const AppGlobalSettings settings(Poco::SharedPtr<IAppBundleInfo>(IAppBundleInfo::create()), "/x/Contents/MacOS/x",
                                     {});
    std::string path;
    settings.getAppLogPath(path);
    // HOME is put back before the logger is configured, so from here on the path alone decides
    // where the file goes.
    if (oldHome)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");

    configure(path);
    BM_APP_LOG_INFO("******************* Starting Bremmel *******************");
    EXPECT_NE(logText().find("Starting Bremmel"), std::string::npos) << path;
}

TEST_F(CBremmelLoggerTest, LevelStartsAtInformationAndFollowsVerbose)
{
    configure(logPath());
    BM_APP_LOG_DEBUG("dropped at start");
    BM_APP_LOG_INFO("info kept");
    CBremmelLogger::getInstance()->setVerbose(true);
    BM_APP_LOG_TRACE("trace kept");
    // Switching verbose off does not return to the starting level: it stops at debug, so debug
    // lines pass from now on and trace lines do not.
    CBremmelLogger::getInstance()->setVerbose(false);
    BM_APP_LOG_DEBUG("debug kept after verbose off");
    BM_APP_LOG_TRACE("trace dropped after verbose off");

    const std::string text = logText();
    // Both lines that must be missing contain this word, so one search covers them.
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    for (const char* kept : {"info kept", "trace kept", "debug kept after verbose off"})
        EXPECT_NE(text.find(kept), std::string::npos) << kept;
}

TEST_F(CBremmelLoggerTest, AfterUninitializeAStatementMakesAFreshLoggerWithoutAFile)
{
    configure(logPath());
    // Raises the level on purpose: if it survived uninitialize(), the debug line further down
    // would reach the file.
    CBremmelLogger::getInstance()->setVerbose(true);
    BM_APP_LOG_INFO("before");
    CBremmelLogger::uninitialize();

    BM_APP_LOG_INFO("after uninitialize");
    ASSERT_NE(CBremmelLogger::getInstance(), nullptr);
    // A fresh logger has no path and starts at information again.
    configure(logPath());
    BM_APP_LOG_DEBUG("debug of the fresh logger");
    BM_APP_LOG_INFO("configured again");

    const std::string text = logText();
    // Still found after the second configure() on the same path, so opening an existing log adds
    // to it rather than emptying it.
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after uninitialize"), std::string::npos);
    EXPECT_EQ(text.find("debug of the fresh logger"), std::string::npos);
    EXPECT_NE(text.find("configured again"), std::string::npos);
}

TEST_F(CBremmelLoggerTest, ALogFileThatCannotBeOpenedDoesNotSilenceLaterLines)
{
    // Lines before the path is known go nowhere, and the ones after it still arrive.
    BM_APP_LOG_INFO("no path yet");

    // The folder's place is taken by a file: neither the folder nor the log can be made.
    bremmel_test::writeFile(m_dir.file("blocked"), "not a folder");
    const std::string blockedLog = m_dir.file("blocked") + "/bm_app.log";
    configure(blockedLog);
    BM_APP_LOG_INFO("cannot be written");

    Poco::File(m_dir.file("blocked")).remove();
    Poco::File(m_dir.file("blocked")).createDirectories();
    // No new configure() comes before this line, so the logger has to keep the path after a failed
    // opening and try it again.
    BM_APP_LOG_INFO("written once the folder is there");

    const std::string text = bremmel_test::readFile(blockedLog);
    EXPECT_EQ(text.find("cannot be written"), std::string::npos);
    EXPECT_EQ(text.find("no path yet"), std::string::npos);
    EXPECT_NE(text.find("written once the folder is there"), std::string::npos) << text;
}

TEST_F(CBremmelLoggerTest, AnEmptyPathKeepsTheFileInUse)
{
    configure(logPath());
    // An empty path must neither close the file nor clear the path already set.
    configure("");
    BM_APP_LOG_INFO("still here");
    EXPECT_NE(logText().find("still here"), std::string::npos);
}

TEST_F(CBremmelLoggerTest, RotatesAtTwoMegabytesAndKeepsFiveArchives)
{
    configure(logPath());
    const std::string filler(1000, 'x');
    const size_t limit = 2 * 1024 * 1024;
    // Seven rotations' worth of lines.
    for (size_t written = 0; written < 7 * limit + limit / 2; written += filler.size() + 60)
        BM_APP_LOG_INFO(filler);
    CBremmelLogger::uninitialize();

    EXPECT_LT(Poco::File(logPath()).getSize(), limit + 2000);
    std::vector<std::string> names;
    Poco::File(folder()).list(names);
    int archives = 0;
    for (const std::string& name : names)
    {
        if (name == "bm_app.log")
            continue;
        ASSERT_EQ(name.rfind("bm_app.log.", 0), 0u) << name;
        ++archives;
        const Poco::File::FileSize size = Poco::File(folder() + name).getSize();
        // A file is put away once it has reached the limit, so an archive is never smaller. It may
        // exceed the limit by the line that crossed it, for which 2000 bytes leave room.
        EXPECT_GE(size, limit) << name;
        EXPECT_LT(size, limit + 2000) << name;
    }
    EXPECT_EQ(archives, 5);
}

TEST_F(CBremmelLoggerTest, LinesFromManyThreadsNeverInterleave)
{
    configure(logPath());
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                BM_APP_LOG_INFO("thread " << t << " line " << i << " end");
        });
    for (int i = 0; i < 20; ++i)
    {
        // Level changes meet statements under the same lock.
        CBremmelLogger::getInstance()->setVerbose(i % 2 == 0);
    }
    for (std::thread& thread : threads)
        thread.join();

    std::istringstream lines(logText());
    std::string line;
    int count = 0;
    const std::regex shape(kStamp + R"(\[Information\] thread \d line \d+ end)");
    while (std::getline(lines, line))
    {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        ++count;
    }
    // Six threads with 200 lines make 1200. The count finds lost lines, the pattern above finds
    // mixed ones.
    EXPECT_EQ(count, 6 * 200);
}

TEST_F(CBremmelLoggerTest, AStatementIntoANullLoggerIsSkipped)
{
    ILogger* none = nullptr;
    BM_APP_LOG_WITH(none, information, "nothing " << 1);
    // Fetched before configure() and used after it, so setting a path must act on the same
    // instance and not replace it.
    ILogger* file = CBremmelLogger::getInstance();
    configure(logPath());
    BM_APP_LOG_WITH(file, warning, "through the interface");
    EXPECT_TRUE(std::regex_match(logText(), std::regex(kStamp + R"(\[Warning\] through the interface\n)")))
        << logText();
}
