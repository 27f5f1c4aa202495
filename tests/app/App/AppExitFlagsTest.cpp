/*
 * Tests the queue of exit flags on its own and then the handler that works through it against real
 * files in the fixture's folders. Tests put entries into the queue, run the handler, and check
 * what was launched, which files are left and that the queue is empty. Launches go to a recording
 * function, so no process is started. processFlags carries on after an entry fails, while
 * processClearDataFlag and processOneFlag let the exception out, so tests of a single failure call
 * those directly.
 */
#include "bm-mac/Bremmel-CEF/App/AppExitFlags.h"
#include "bm-mac/Bremmel-CEF/App/AppExitFlagsHandler.h"
#include "tests/app/App/AppFilesFixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace bremmel;
using bremmel_test::writeFile;

namespace
{

using Args = std::vector<std::string>;

// The executable as the system reports it for this process.
std::string ownExecutable()
{
    char buffer[PATH_MAX] = {};
    // readlink does not terminate the string, so the result is built from the returned length. A
    // failure gives an empty string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

class AppExitFlagsTest : public bremmel_test::AppFilesFixture
{
protected:
    // Records every launch instead of starting a process.
    AppExitFlagsHandler::ProcessLauncher recorder()
    {
        // The lambda holds a pointer to the fixture and must not be used after the test ends.
        return [this](const std::string& executable, const Args& args) { m_launches.emplace_back(executable, args); };
    }

    Poco::SharedPtr<AppExitFlags> m_flags = new AppExitFlags;
    // The executable and arguments of each launch, in the order the launches were made.
    std::vector<std::pair<std::string, Args>> m_launches;
};

} // namespace

TEST(AppExitFlagsQueue, EntriesComeOutFirstInFirstOutWithTheirData)
{
    AppExitFlags flags;
    // Looking at an empty queue is allowed and answers NoFlag; taking an entry out of one throws,
    // as checked at the end.
    EXPECT_EQ(AppExitFlags::NoFlag, flags.getNextFlag());
    EXPECT_FALSE(flags.nextFlagHasData());

    flags.addFlag(AppExitFlags::Restart);
    flags.addFlag(AppExitFlags::ClearData, LocalDataTypes(LogFiles));
    EXPECT_EQ(AppExitFlags::Restart, flags.getNextFlag());
    // The question concerns the entry at the front: Restart came without data, although ClearData
    // behind it has some.
    EXPECT_FALSE(flags.nextFlagHasData());

    AppExitFlags::FlagTypes type = AppExitFlags::NoFlag;
    flags.popNextFlag(type);
    EXPECT_EQ(AppExitFlags::Restart, type);
    EXPECT_TRUE(flags.nextFlagHasData());

    Poco::Any data;
    flags.popNextFlag(type, data);
    EXPECT_EQ(AppExitFlags::ClearData, type);
    // AnyCast throws when the stored type differs, so this checks the type of the data as well as
    // its value.
    EXPECT_EQ(LogFiles, Poco::AnyCast<LocalDataTypes>(data));

    EXPECT_EQ(AppExitFlags::NoFlag, flags.getNextFlag());
    try
    {
        // A plain try block is used because the message is checked along with the exception type.
        // FAIL records the failure and returns from the test.
        flags.popNextFlag(type);
        FAIL() << "an empty queue popped";
    }
    catch (const AppExitFlags::EmptyQueueException& e)
    {
        EXPECT_STREQ("There are no flags in queue!", e.what());
    }
}

// The settings' executable path is the first argument as received ("Bremmel" here, which would be
// looked up in PATH or the current folder); the relaunch uses the absolute path of this executable.
TEST_F(AppExitFlagsTest, RestartsLaunchThisExecutableByItsAbsolutePathInOrder)
{
    m_flags->addFlag(AppExitFlags::Restart);
    // The arguments must reach the launcher unchanged and in this order, while the entry before it
    // has none and must give an empty list.
    m_flags->addFlag(AppExitFlags::Restart, Args{"--reset-local-db", "--wait-for-pid", "4321"});

    AppExitFlagsHandler::processFlags(m_flags, m_objects, recorder());

    ASSERT_EQ(2u, m_launches.size());
    const std::string exe = ownExecutable();
    // Stops here if the path could not be read, since the next check looks at its first character.
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ('/', exe[0]);
    EXPECT_EQ(exe, m_launches[0].first);
    EXPECT_TRUE(m_launches[0].second.empty());
    EXPECT_EQ(exe, m_launches[1].first);
    EXPECT_EQ((Args{"--reset-local-db", "--wait-for-pid", "4321"}), m_launches[1].second);
    EXPECT_EQ(AppExitFlags::NoFlag, m_flags->getNextFlag());
}

TEST_F(AppExitFlagsTest, AFailingEntryIsDroppedAndTheNextOnesStillRun)
{
    // The first three entries fail before any launch: data of the wrong type, a flag value the
    // handler does not know, and a restart whose data is not an argument list.
    m_flags->addFlag(AppExitFlags::ClearData, std::string("not a data type"));
    m_flags->addFlag(static_cast<AppExitFlags::FlagTypes>(7));
    m_flags->addFlag(AppExitFlags::Restart, std::string("not an argument list"));
    m_flags->addFlag(AppExitFlags::Restart, Args{"first"});
    m_flags->addFlag(AppExitFlags::Restart, Args{"second"});
    // Queued last, so the settings file disappears only if the handler gets past all the failures
    // before it.
    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(SettingsFile));
    writeFile(settingsFile(), "{}");

    int calls = 0;
    AppExitFlagsHandler::processFlags(m_flags, m_objects, [&](const std::string&, const Args& args) {
        // Recorded before the throw, so the failed first launch counts too and two launches are
        // expected. The second one shows that an exception from the launcher does not stop the
        // queue.
        m_launches.emplace_back("", args);
        if (++calls == 1)
            throw std::runtime_error("cannot start");
    });

    ASSERT_EQ(2u, m_launches.size());
    EXPECT_EQ(Args{"first"}, m_launches[0].second);
    EXPECT_EQ(Args{"second"}, m_launches[1].second);
    EXPECT_FALSE(exists(settingsFile()));
    EXPECT_EQ(AppExitFlags::NoFlag, m_flags->getNextFlag());
}

// An entry taken out with another type than the one looked at is lost, and says so.
TEST_F(AppExitFlagsTest, AnEntryOfTheOtherTypeRaisesModifiedFlagsAndIsTakenOut)
{
    writeFile(settingsFile(), "{}");
    m_flags->addFlag(AppExitFlags::Restart, Args{"x"});
    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(SettingsFile));

    // Restart is at the front, but the call expects ClearData. The entry is taken out before the
    // mismatch is raised, which is why ClearData is at the front afterwards.
    EXPECT_THROW(AppExitFlagsHandler::processClearDataFlag(m_flags, m_objects),
                 AppExitFlagsHandler::ModifiedFlagsException);
    EXPECT_EQ(AppExitFlags::ClearData, m_flags->getNextFlag());
    try
    {
        // The same mismatch the other way round: ClearData is taken out as a Restart, and the
        // queue is empty afterwards.
        AppExitFlagsHandler::processOneFlag(m_flags, m_objects, AppExitFlags::Restart, recorder());
        FAIL() << "no exception";
    }
    catch (const AppExitFlagsHandler::ModifiedFlagsException& e)
    {
        EXPECT_STREQ("AppExitFlags got modified while class has been processing flags", e.what());
    }
    // Neither entry was acted on: nothing was launched, and the settings file is still there.
    EXPECT_TRUE(m_launches.empty());
    EXPECT_TRUE(exists(settingsFile()));
    EXPECT_EQ(AppExitFlags::NoFlag, m_flags->getNextFlag());
}

TEST_F(AppExitFlagsTest, ClearDataDeletesOnlyTheFilesOfItsType)
{
    const std::vector<std::string> logs = {libraryLog(), libraryLog(".0"), libraryLog(".1"), appLog(), appLog(".0")};
    // The browser log belongs to the files that must stay, although AppFilePathsCollectorTest
    // expects the collector to list it under LogFiles.
    const std::vector<std::string> others = {dbFile(), settingsFile(), browserLog(), appFile("bm_transfers_v8.db")};
    for (const std::string& path : logs)
        writeFile(path, "log line\n");
    for (const std::string& path : others)
        writeFile(path, "keep");

    AppFilePathsCollector::FileList listed;
    AppExitFlagsHandler::getFilesToClearForDataType(m_objects, LogFiles, listed);
    // All nine files exist at this point, so a count of five shows that the browser log is left
    // out of the list to clear.
    EXPECT_EQ(logs.size(), listed.size());

    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(LogFiles));
    // No launcher is passed, as the queue holds no Restart entry.
    AppExitFlagsHandler::processFlags(m_flags, m_objects);
    for (const std::string& path : logs)
        EXPECT_FALSE(exists(path)) << path;
    for (const std::string& path : others)
        EXPECT_TRUE(exists(path)) << path;

    // Two entries in one run: each must delete its own file, and the browser log must survive
    // these as well.
    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(LocalDatabase));
    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(SettingsFile));
    AppExitFlagsHandler::processFlags(m_flags, m_objects);
    EXPECT_FALSE(exists(dbFile()));
    EXPECT_FALSE(exists(settingsFile()));
    EXPECT_TRUE(exists(browserLog()));
}

TEST_F(AppExitFlagsTest, ClearingDataThatIsNotThereIsNoFailure)
{
    for (LocalDataTypes type : {LocalDatabase, BrowserCache, LogFiles, IssueReportLogs, SettingsFile})
    {
        m_flags->addFlag(AppExitFlags::ClearData, type);
        // Called directly because processFlags would go on after a failure and hide it. Each call
        // takes out the one entry just added, so the types do not affect each other.
        EXPECT_NO_THROW(AppExitFlagsHandler::processClearDataFlag(m_flags, m_objects)) << type;
    }
}

// The cache goes with everything in it, but a link inside it (or the cache itself as a link) is
// removed, never followed into the folder it points at.
TEST_F(AppExitFlagsTest, ClearingTheCacheRemovesTheFolderWholeWithoutFollowingLinks)
{
    // Stands for a folder the user cares about; its file must survive both parts of the test.
    bremmel_test::TempDir outside;
    writeFile(outside.file("precious"), "keep");
    Poco::File(cacheFolder() + "/Code Cache/js").createDirectories();
    writeFile(cacheFolder() + "/Code Cache/js/index", "x");
    writeFile(cacheFolder() + "/Cookies", "x");
    // A link among the cache's own entries: deleting recursively through it would remove the file
    // outside.
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), (cacheFolder() + "/link").c_str()));

    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(BrowserCache));
    AppExitFlagsHandler::processFlags(m_flags, m_objects);
    EXPECT_FALSE(exists(cacheFolder()));
    EXPECT_TRUE(exists(outside.file("precious")));

    // The first part removed the cache folder, so its name is free to become a link itself.
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), cacheFolder().c_str()));
    m_flags->addFlag(AppExitFlags::ClearData, LocalDataTypes(BrowserCache));
    AppExitFlagsHandler::processClearDataFlag(m_flags, m_objects);
    EXPECT_FALSE(exists(cacheFolder()));
    EXPECT_TRUE(exists(outside.file("precious")));
}

TEST_F(AppExitFlagsTest, DatabaseAndLogsNeedTheTransferLibraryConfiguration)
{
    m_objects.transfersConfig = nullptr;
    // With a null configuration both types must throw instead of giving a partial list.
    for (LocalDataTypes type : {LocalDatabase, LogFiles})
    {
        AppFilePathsCollector::FileList files;
        EXPECT_THROW(AppExitFlagsHandler::getFilesToClearForDataType(m_objects, type, files), IncompleteGlobalObjects)
            << type;
    }
    AppFilePathsCollector::FileList files;
    AppExitFlagsHandler::getFilesToClearForDataType(m_objects, BrowserCache, files);
    // The cache folder is found without that configuration, so it can still be cleared. Its entry
    // carries false, where the file entries in AppFilePathsCollectorTest carry true.
    EXPECT_EQ((AppFilePathsCollector::FileList{{cacheFolder(), false}}), files);
}
