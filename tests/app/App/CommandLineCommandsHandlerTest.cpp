/*
 * Runs the start-up commands against real files in a temporary home folder and checks what is
 * deleted, what stays and what the start-up logger records. A test writes the data, fills
 * m_params, adjusts m_objects where needed and calls handle(), which builds a new handler from
 * both. The handler waits for a given process first and clears data afterwards. The ProcessHelper
 * tests at the end cover launching and waiting on their own, with real child processes that the
 * tests must reap.
 */
#include "bm-mac/Bremmel-CEF/App/CommandLineCommandsHandler.h"
#include "bm-mac/Bremmel-CEF/App/ProcessHelper.h"
#include "tests/app/App/AppFilesFixture.h"

#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace bremmel;
using bremmel_test::writeFile;

namespace
{

using Types = std::vector<LocalDataTypes>;

// The length is compared first, since the subtraction would wrap around for a text shorter than
// the ending.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CommandLineCommandsHandlerTest : public bremmel_test::AppFilesFixture
{
protected:
    // The handler is built at the moment of the call, so a test has to finish its changes to
    // m_params and m_objects before it.
    void handle(uint32_t waitTimeoutMs = CommandLineCommandsHandler::kWaitForProcessTimeoutMs)
    {
        CommandLineCommandsHandler(m_params, m_objects, waitTimeoutMs).handle();
    }

    // Every kind of local data, logs with their archives.
    std::vector<std::string> writeAllData()
    {
        const std::vector<std::string> files = {dbFile(),
                                                libraryLog(),
                                                libraryLog(".0"),
                                                appLog(),
                                                appLog(".0"),
                                                browserLog(),
                                                settingsFile(),
                                                cacheFolder() + "/Cookies",
                                                cacheFolder() + "/Cache_Data/f_000001"};
        // Creates the cache folder along with its subfolder; the files below can be written only
        // once both are there.
        Poco::File(cacheFolder() + "/Cache_Data").createDirectories();
        for (const std::string& path : files)
            writeFile(path, "data\n");
        return files;
    }

    // Searches what has been logged since the fixture was built, so a test that calls handle()
    // more than once also sees the lines of earlier calls.
    std::vector<std::string> linesContaining(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : loggedLines())
        {
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    CommandLineParser::ParsedParams m_params;
};

} // namespace

TEST_F(CommandLineCommandsHandlerTest, ResetDataClearsEveryKindInOrderAndLogsEachPath)
{
    const std::vector<std::string> files = writeAllData();
    // Lies in the same folder under a name other than the current database's, and must survive the
    // clearing of the local database.
    writeFile(appFile("bm_transfers_v8.db"), "older database");
    m_params.dataToClear = {LocalDatabase, BrowserCache, LogFiles, IssueReportLogs, SettingsFile};
    handle();

    for (const std::string& path : files)
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_FALSE(exists(cacheFolder()));
    EXPECT_TRUE(exists(appFile("bm_transfers_v8.db")));

    const std::vector<std::string> removed = linesContaining("Removing file: ");
    // By type as asked for, and within a type in the order of the paths.
    const std::vector<std::string> order = {dbFile(),     cacheFolder(),    appLog(),     appLog(".0"),
                                            libraryLog(), libraryLog(".0"), browserLog(), settingsFile()};
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(order.size(), removed.size());
    for (size_t i = 0; i < order.size(); ++i)
    {
        EXPECT_EQ(0u, removed[i].find("[DELAYED] ")) << removed[i];
        EXPECT_TRUE(endsWith(removed[i], "[Information] Removing file: " + order[i])) << removed[i];
    }
    EXPECT_TRUE(linesContaining("Exception").empty());
}

// Data that is not there is skipped: a missing cache folder, a missing browser log or a second pass
// over the logs stops nothing that was asked for after it.
TEST_F(CommandLineCommandsHandlerTest, MissingDataIsSkippedAndTheRestIsStillCleared)
{
    struct Case
    {
        const char* name;
        bool removeCefLog;
        Types types;
        std::vector<std::string> missing;
    };
    // The cases ask for something after the missing item, so a handler that stopped there would
    // leave the settings file behind. In "logs twice" the first pass itself removes what the
    // second one looks for.
    for (const Case& c : {Case{"no cache folder", false, {BrowserCache, LogFiles, SettingsFile}, {cacheFolder()}},
                          Case{"no browser log", true, {LogFiles, SettingsFile}, {browserLog()}},
                          Case{"logs twice", false, {LogFiles, LogFiles, SettingsFile}, {}},
                          Case{"nothing at all",
                               true,
                               {LocalDatabase, BrowserCache, LogFiles, SettingsFile},
                               {dbFile(), cacheFolder(), libraryLog(), libraryLog(".0"), appLog(), appLog(".0"),
                                browserLog(), settingsFile()}}})
    {
        writeAllData();
        for (const std::string& path : c.missing)
            Poco::File(path).remove(true);
        // Starts from empty parameters, so nothing asked for in the case before is cleared again.
        m_params = CommandLineParser::ParsedParams();
        m_params.removeCefLog = c.removeCefLog;
        m_params.dataToClear = c.types;
        // The logger keeps its lines across the cases, and earlier ones may rightly name a path
        // that is missing in this case. Remembering the count limits the check below to new lines.
        const size_t linesBefore = loggedLines().size();
        handle();

        for (const std::string& path : {libraryLog(), appLog(), appLog(".0"), browserLog(), settingsFile()})
            EXPECT_FALSE(exists(path)) << c.name << ": " << path;
        EXPECT_TRUE(linesContaining("Exception").empty()) << c.name;
        for (size_t i = linesBefore; i < loggedLines().size(); ++i)
        {
            for (const std::string& path : c.missing)
                EXPECT_FALSE(endsWith(loggedLines()[i], "Removing file: " + path)) << c.name;
        }
        // What these cases do not clear goes before the next one.
        for (const std::string& path : {cacheFolder(), dbFile()})
        {
            // Poco's remove throws for a path that does not exist, and some of the cases have
            // already cleared these two.
            if (exists(path))
                Poco::File(path).remove(true);
        }
    }
}

TEST_F(CommandLineCommandsHandlerTest, RemovingTheBrowserLogLeavesTheOtherLogs)
{
    writeAllData();
    // The flag alone is enough: dataToClear stays empty, so the browser log goes without a request
    // for the log files.
    m_params.removeCefLog = true;
    handle();
    EXPECT_FALSE(exists(browserLog()));
    EXPECT_TRUE(exists(appLog()));
    EXPECT_TRUE(exists(libraryLog()));
}

// A path that cannot be deleted ends the commands of this start with one error line; what was asked
// for after it stays.
TEST_F(CommandLineCommandsHandlerTest, AFailingDeletionIsLoggedAndEndsTheClearing)
{
    writeAllData();
    // A folder with something in it takes the place of the settings file, so deleting that path
    // fails.
    Poco::File(settingsFile()).remove();
    Poco::File(settingsFile()).createDirectories();
    writeFile(settingsFile() + "/inside", "x");
    // The failing item stands in the middle: the database before it is already gone when the error
    // comes, and the logs after it must still be there.
    m_params.dataToClear = {LocalDatabase, SettingsFile, LogFiles};
    handle();

    EXPECT_FALSE(exists(dbFile()));
    EXPECT_TRUE(exists(settingsFile() + "/inside"));
    EXPECT_TRUE(exists(appLog()));
    const std::vector<std::string> errors = linesContaining("Exception caught when handling command line command: ");
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("[Error] "));
}

TEST_F(CommandLineCommandsHandlerTest, ClearingWithoutTheLibraryConfigurationIsLoggedNotThrown)
{
    writeAllData();
    // The test can still build the database path afterwards, because the file name comes from a
    // static function and not from this pointer.
    m_objects.transfersConfig = nullptr;
    m_params.dataToClear = {LocalDatabase};
    EXPECT_NO_THROW(handle());
    EXPECT_TRUE(exists(dbFile()));
    EXPECT_EQ(1u, linesContaining("Exception caught when handling command line command: One of the objects passed in "
                                  "AppGlobalObjects is either incomplete or invalid!")
                      .size());
}

TEST_F(CommandLineCommandsHandlerTest, AHandlerNeedsALogger)
{
    m_objects.logger = nullptr;
    // The constructor itself throws here. Other failures end up as a logged line in handle(),
    // which is impossible without a logger.
    EXPECT_THROW(CommandLineCommandsHandler(m_params, m_objects), IncompleteGlobalObjects);
}

// This process never ends while it waits for itself: the wait gives up, says so, and start-up goes
// on with the clearing.
TEST_F(CommandLineCommandsHandlerTest, AWaitThatTimesOutIsLoggedAndTheCommandsGoOn)
{
    writeAllData();
    m_params.waitForPid = static_cast<uint32_t>(::getpid());
    m_params.dataToClear = {SettingsFile};
    // The wait is bound to run its full length, so 50 milliseconds replace the default to keep the
    // test short.
    handle(50);

    EXPECT_EQ(1u, linesContaining("[Warning] Failed to wait for completion of the process with pid: " +
                                  std::to_string(::getpid()))
                      .size());
    EXPECT_FALSE(exists(settingsFile()));
}

// The restart the clear-data window asks for: the new process waits for the old one to end, then
// clears what was chosen and nothing else.
TEST_F(CommandLineCommandsHandlerTest, ARestartsArgumentsWaitForTheOldProcessThenClearTheChosenData)
{
    writeAllData();
    const int oldProcess = ProcessHelper::launchProcess("/bin/sleep", {"0.2"});
    // The old process is a child of this one, and an ended child keeps its pid until its parent
    // reaps it. Without this thread the handler could go on seeing the pid until its time ran out.
    std::thread reaper([oldProcess] { ::waitpid(oldProcess, nullptr, 0); });

    const std::vector<std::string> args = {"Bremmel",
                                           CommandLineParser::GetCmdLineOptionNameForDataToClear(LocalDatabase),
                                           CommandLineParser::GetCmdLineOptionNameForDataToClear(LogFiles),
                                           CommandLineParser::GetWaitPidOptionName(), std::to_string(oldProcess)};
    // These pointers refer into the strings of args, which must stay alive and unchanged until
    // parsing is done.
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CommandLineParser(argv.data(), static_cast<int>(argv.size())).Parse(m_params);
    // A minute is far more than the 0.2 seconds the old process sleeps, so a slow machine does not
    // turn the wait into a timeout.
    handle(60000);
    reaper.join();

    for (const std::string& path : {dbFile(), libraryLog(), appLog(), browserLog()})
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_TRUE(exists(settingsFile()));
    EXPECT_TRUE(exists(cacheFolder()));
    // A timeout would not stop the clearing, so the checks above would pass anyway; the missing
    // warning shows that the wait really ended with the process.
    EXPECT_TRUE(linesContaining("Failed to wait").empty());
}

TEST(ProcessHelper, WaitEndsWhenTheProcessEnds)
{
    const int pid = ProcessHelper::launchProcess("/bin/sleep", {"0.3"});
    // Reap the child as soon as it exits, as the system does for an earlier instance that ended.
    std::thread reaper([pid] { ::waitpid(pid, nullptr, 0); });
    EXPECT_TRUE(ProcessHelper::waitForProcessWithPidToComplete(static_cast<uint32_t>(pid), 60000));
    reaper.join();
}

TEST(ProcessHelper, WaitForAProcessThatRunsOnTimesOut)
{
    const Poco::Timestamp start;
    EXPECT_FALSE(ProcessHelper::waitForProcessWithPidToComplete(static_cast<uint32_t>(::getpid()), 1));
    // Poco counts elapsed time in microseconds, so the timeout of 1 millisecond is 1000 here.
    EXPECT_GE(start.elapsed(), 1000);
}

// 0 would be this process's group and values past the system's range every process: neither is a
// process to wait for.
TEST(ProcessHelper, PidsThatNameNoSingleProcessAreNotWaitedFor)
{
    // 0x80000000 is one more than a signed 32-bit pid can hold, and 0xFFFFFFFF would turn into -1.
    // With a timeout of 0, the result true comes from the pid being turned down and not from a
    // wait.
    for (uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_TRUE(ProcessHelper::waitForProcessWithPidToComplete(pid, 0)) << pid;
}

// The arguments reach the new process as they are, with no shell to read them.
TEST(ProcessHelper, LaunchPassesArgumentsUntouchedWithoutAShell)
{
    bremmel_test::TempDir dir;
    // A shell would run the commands, expand the star and split at the space and semicolon, so
    // files with exactly these names appear only if none was involved.
    const std::vector<std::string> names = {"$(touch injected) *", "two words;", "`id`"};
    std::vector<std::string> args;
    for (const std::string& name : names)
        args.push_back(dir.file(name));
    const int pid = ProcessHelper::launchProcess("/usr/bin/touch", args);
    int status = -1;
    // Reaps the child and makes sure touch has finished before the folder is listed; a failure
    // stops the test before status is read.
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> created;
    Poco::File(dir.path()).list(created);
    // The folder is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(created.begin(), created.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, created);

    // A program that cannot be started is reported to the caller as an exception, not left to show
    // up in a child's exit status.
    EXPECT_THROW(ProcessHelper::launchProcess(dir.file("no-such-program"), {}), std::runtime_error);
}

TEST(ProcessHelper, OwnExecutablePathIsAbsoluteAndRunnable)
{
    const std::string path = ProcessHelper::getOwnExecutablePath();
    // Has to stop the test on an empty path, because the next check reads its first character.
    ASSERT_FALSE(path.empty());
    EXPECT_EQ('/', path[0]);
    EXPECT_EQ(0, ::access(path.c_str(), X_OK));
}
