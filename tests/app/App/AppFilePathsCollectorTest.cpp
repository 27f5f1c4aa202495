#include "bm-mac/Bremmel-CEF/App/AppFilePathsCollector.h"
#include "tests/app/App/AppFilesFixture.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace bremmel;
using bremmel_test::readFile;
using bremmel_test::writeFile;

namespace
{

// Numbered lines, each "line NNNNNNN\n" (13 bytes), up to `size` bytes; the last one may be cut.
std::string numberedLines(size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
    {
        char line[32];
        std::snprintf(line, sizeof(line), "line %07d\n", i);
        text += line;
    }
    text.resize(size);
    return text;
}

// Points $TMPDIR at a folder of the test for its lifetime.
class TmpDirOverride
{
public:
    explicit TmpDirOverride(const std::string& path)
    {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TmpDirOverride()
    {
        if (m_had)
            setenv("TMPDIR", m_old.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

class AppFilePathsCollectorTest : public bremmel_test::AppFilesFixture
{
protected:
    AppFilePathsCollector::FileList collect(LocalDataTypes type)
    {
        AppFilePathsCollector::FileList files;
        AppFilePathsCollector::getFilesForDataType(m_objects, type, files);
        return files;
    }

    static mode_t modeOf(const std::string& path)
    {
        struct stat info
        {
        };
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    bremmel_test::TempDir m_tmp;
    TmpDirOverride m_tmpOverride{m_tmp.path()};
};

} // namespace

TEST_F(AppFilePathsCollectorTest, EachTypeListsItsOwnPaths)
{
    for (const std::string& path : {libraryLog(), libraryLog(".0"), appLog(), appLog(".3"), browserLog(), dbFile(),
                                    settingsFile(), appFile("bm_transfers_v8.db"), appFile("other.log")})
        writeFile(path, "x\n");

    EXPECT_EQ((AppFilePathsCollector::FileList{{dbFile(), true}}), collect(LocalDatabase));
    EXPECT_EQ((AppFilePathsCollector::FileList{{cacheFolder(), false}}), collect(BrowserCache));
    EXPECT_EQ((AppFilePathsCollector::FileList{{settingsFile(), true}}), collect(SettingsFile));
    EXPECT_EQ((AppFilePathsCollector::FileList{{libraryLog(), true},
                                               {libraryLog(".0"), true},
                                               {appLog(), true},
                                               {appLog(".3"), true},
                                               {browserLog(), true}}),
              collect(LogFiles));
    // Small logs go into a report as they are.
    EXPECT_EQ(collect(LogFiles), collect(IssueReportLogs));
    EXPECT_TRUE(collect(static_cast<LocalDataTypes>(9)).empty());
}

TEST_F(AppFilePathsCollectorTest, LogsThatAreNotThereAreNotListed)
{
    EXPECT_TRUE(collect(LogFiles).empty());
    EXPECT_TRUE(collect(IssueReportLogs).empty());
}

TEST_F(AppFilePathsCollectorTest, AReportTakesTheNewestLogsUpToOneMebibyte)
{
    for (const char* suffix : {"", ".0", ".1"})
        writeFile(libraryLog(suffix), std::string(600 * 1024, 'l'));
    writeFile(appLog(), std::string(1000, 'a'));
    writeFile(appLog(".0"), std::string(1000, 'a'));

    EXPECT_EQ((AppFilePathsCollector::FileList{
                  {libraryLog(), true}, {libraryLog(".0"), true}, {appLog(), true}, {appLog(".0"), true}}),
              collect(IssueReportLogs));

    // The log that crosses the limit is kept; the next is not.
    writeFile(appLog(), std::string(AppFilePathsCollector::kImportantLogsLimit + 1, 'a'));
    EXPECT_EQ((std::set<std::string>{appLog()}), AppFilePathsCollector::getMostImportantLogs({appLog(), appLog(".0")}));
    writeFile(appLog(), std::string(AppFilePathsCollector::kImportantLogsLimit, 'a'));
    EXPECT_EQ((std::set<std::string>{appLog(), appLog(".0")}),
              AppFilePathsCollector::getMostImportantLogs({appLog(), appLog(".0")}));
}

TEST_F(AppFilePathsCollectorTest, ABrowserLogUpToTwoMebibytesGoesIntoAReportItself)
{
    writeFile(browserLog(), numberedLines(AppFilePathsCollector::kMaxReportLogSize));
    EXPECT_EQ(browserLog(), AppFilePathsCollector::createTmpTruncatedLogFile(browserLog()));
    EXPECT_EQ((AppFilePathsCollector::FileList{{browserLog(), true}}), collect(IssueReportLogs));
}

// One byte more: the copy holds the end of the log from the first line that starts within its last
// 2 MiB, in a folder only this user can enter, and the log itself is untouched.
TEST_F(AppFilePathsCollectorTest, ALargerBrowserLogGoesIntoAReportAsAPrivateCopyOfItsEnd)
{
    struct Case
    {
        const char* name;
        size_t size;
        // The line (of 13 bytes) the copy starts with.
        size_t firstLine;
    };
    // The cut lies 1 byte into line 0; exactly at the start of line 1; 4 bytes into line 77 of a log
    // whose last line has no line feed.
    for (const Case& c : {Case{"cut inside a line", 2097153, 1}, Case{"cut at a line start", 2097165, 1},
                          Case{"last line without line feed", 2097152 + 1005, 78}})
    {
        const std::string log = numberedLines(c.size);
        writeFile(browserLog(), log);

        const std::string copy = AppFilePathsCollector::createTmpTruncatedLogFile(browserLog());
        ASSERT_NE(browserLog(), copy) << c.name;
        const std::string folder = Poco::Path(copy).parent().toString();
        EXPECT_EQ(m_tmp.path() + "/", Poco::Path(folder).parent().toString()) << c.name;
        EXPECT_EQ("cef_browser.log", Poco::Path(copy).getFileName()) << c.name;
        EXPECT_EQ(0700u, modeOf(folder)) << c.name;
        EXPECT_EQ(0600u, modeOf(copy)) << c.name;

        std::string expected = log.substr(c.firstLine * 13);
        if (expected.back() != '\n')
            expected += '\n';
        EXPECT_EQ(expected, readFile(copy)) << c.name;
        EXPECT_EQ(log, readFile(browserLog())) << c.name;
    }
}

// A link planted at the name a copy would once have had in the temporary folder is never written
// through, and each report gets a copy of its own.
TEST_F(AppFilePathsCollectorTest, TheCopyIsNeverWrittenThroughANameSomeoneElseCouldTakeFirst)
{
    bremmel_test::TempDir victimDir;
    const std::string victim = victimDir.file("victim");
    writeFile(victim, "precious");
    ASSERT_EQ(0, ::symlink(victim.c_str(), m_tmp.file("cef_browser.log").c_str()));
    writeFile(browserLog(), numberedLines(AppFilePathsCollector::kMaxReportLogSize + 100));

    const std::string first = AppFilePathsCollector::createTmpTruncatedLogFile(browserLog());
    const std::string second = AppFilePathsCollector::createTmpTruncatedLogFile(browserLog());
    EXPECT_NE(first, second);
    EXPECT_EQ(readFile(first), readFile(second));
    EXPECT_EQ("precious", readFile(victim));
}

// The copies are removed when the process that made them ends.
TEST_F(AppFilePathsCollectorTest, TheCopiesFolderIsRemovedWhenTheProcessEnds)
{
    writeFile(browserLog(), numberedLines(AppFilePathsCollector::kMaxReportLogSize + 100));
    const std::string record = m_home.file("copy-path");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        const std::string copy = AppFilePathsCollector::createTmpTruncatedLogFile(browserLog());
        writeFile(record, copy);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string copy = readFile(record);
    ASSERT_FALSE(copy.empty());
    EXPECT_FALSE(exists(copy));
    EXPECT_FALSE(exists(Poco::Path(copy).parent().toString()));
}
