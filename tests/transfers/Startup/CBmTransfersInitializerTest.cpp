/*
 * Runs the library's start and stop for real and judges them by three things: the result of the
 * start, what is left on disk, and the log text. The plain tests start over an empty, blocked or
 * garbage store, and one of them holds proxy discovery on another thread to see what shutdown
 * waits for. The sealing tests first fill a store under a good key, spoil that key, then start
 * again and compare the tokens read with what was logged. The config, database and key sealer are
 * shared by the whole process, so each test sets them before the start and teardown puts state
 * back.
 */
#include "bm-transfers/Startup/CBmTransfersInitializer.h"
#include "Porting/IProxyDiscoverer.h"
#include "Porting/ISleepNotifier.h"
#include "Porting/ProxyConfig.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Startup/CSleepNotifierProxy.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"
#include "shims/keychain/Keychain.h"
#include "shims/macos/PowerManagement.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Startup/StartupTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace bm_transfers;

namespace
{

// A discoverer that holds the warm-up inside discovery until the test lets it go.
class HeldDiscoverer : public IProxyDiscoverer
{
public:
    // Shared by the test and the discoverer through a shared_ptr, so the test can still read the
    // flags after the library has dropped its discoverer.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool finished = false;
    };
    explicit HeldDiscoverer(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}

    bool discover(const std::string&, ProxyConfig&) override
    {
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        m_gate->entered = true;
        m_gate->changed.notify_all();
        // Waiting gives up the mutex, which lets the test see entered and set released. The
        // predicate covers a release that came before the wait. After 30 seconds the wait ends
        // regardless, so a failed test cannot hang here for good, and finished is set in that case
        // too.
        m_gate->changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_gate->released; });
        m_gate->finished = true;
        return false;
    }

private:
    std::shared_ptr<Gate> m_gate;
};

class CBmTransfersInitializerTest : public startup_test::LoggedTest
{
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        CBmTransfersGlobalConfig::getInstance()->setVerboseLogging(true);
    }
    void TearDown() override
    {
        // Every test shuts the library down itself, so this is normally a second call; it matters
        // when a failed assertion leaves a test early with the store still open.
        CDatabase::uninitialize();
        LoggedTest::TearDown();
    }

    // Call this before initialize(), since the warm-up that the start launches has to find this
    // retriever in the config.
    std::shared_ptr<HeldDiscoverer::Gate> holdProxyDiscovery()
    {
        auto gate = std::make_shared<HeldDiscoverer::Gate>();
        CBmTransfersGlobalConfig::getInstance()->setProxyConfigurationRetriever(
            std::unique_ptr<CProxyConfigurationRetriever>(new CProxyConfigurationRetriever(
                std::unique_ptr<IProxyDiscoverer>(new HeldDiscoverer(gate)), CProxyConfigCache::Clock())));
        return gate;
    }

    // The positions of the lines in the log, in the order given; fails when one is missing.
    void expectInOrder(const std::string& log, const std::vector<std::string>& lines)
    {
        size_t at = 0;
        for (const std::string& line : lines)
        {
            // The leading bracket and the newline make the whole message match, so "Initializing
            // curl" is not found inside a longer line. Other lines may stand between two expected
            // ones. A failed assertion leaves only this helper, and the calling test goes on.
            const size_t found = log.find("] " + line + "\n", at);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
            at = found + line.size();
        }
    }
};

} // namespace

TEST_F(CBmTransfersInitializerTest, StartsAndStopsInOrderAndWaitsForTheProxyWarmUp)
{
    auto gate = holdProxyDiscovery();
    ASSERT_TRUE(CBmTransfersInitializer::initialize());
    EXPECT_TRUE(Poco::File(appFolder() + "/bm_transfers_v9.db").exists());
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // Getting here with the gate still shut shows that initialize() returned without waiting
        // for discovery.
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
    }

    // Shutdown begins while discovery still runs; the store must stay until the warm-up is done.
    std::thread stopper([] { CBmTransfersInitializer::unitialize(); });
    ASSERT_TRUE(bremmel_test::waitUntil(
        [this] { return logText().find("Unitializing bm-transfers") != std::string::npos; }, std::chrono::seconds(30)));
    {
        // The flag changes under the mutex so that the change cannot fall between the discoverer's
        // check of the predicate and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    stopper.join();
    // discover() sets this just before it returns, so after the join it tells whether shutdown
    // outlasted discovery.
    EXPECT_TRUE(gate->finished);

    const std::string log = logText();
    // The key stretch is "Done initializing proxy config" after "Unitializing bm-transfers" but
    // before "Uninitialized DB": the store closes only once the warm-up has ended.
    expectInOrder(log, {"Initializing bm-transfers", "Initializing database", "Initializing crypto engine",
                        "Starting proxy config init thread", "Initializing curl", "Unitializing bm-transfers",
                        "Done initializing proxy config", "Uninitialized DB", "Sleep notifier uninitialized",
                        "Logger uninitialized", "Porting layer uninitialized"});
    // Checked apart from the main list because the warm-up thread writes "Initializing proxy
    // config" at its own pace, either before or after "Initializing curl".
    expectInOrder(log,
                  {"Starting proxy config init thread", "Initializing proxy config", "Done initializing proxy config"});
    const std::string tail = "Logger uninitialized\n";
    EXPECT_NE(log.find(tail), std::string::npos);
    // This line comes after the logger's own farewell and must still reach the log, as its very
    // last line.
    EXPECT_EQ(log.substr(log.size() - std::string("Porting layer uninitialized\n").size()),
              "Porting layer uninitialized\n");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
}

TEST_F(CBmTransfersInitializerTest, AStoreThatCannotBeOpenedIsAFailedStartThatGoesOn)
{
    CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
    // A folder standing where the database file belongs makes the open fail.
    Poco::File(appFolder() + "/bm_transfers_v9.db").createDirectories();
    CDatabase::setLoginTimeout(1);
    EXPECT_FALSE(CBmTransfersInitializer::initialize());
    // The timeout is a static setting, so the short value would otherwise carry over into later
    // tests.
    CDatabase::setLoginTimeout(60);
    CBmTransfersInitializer::unitialize();

    const std::string log = logText();
    EXPECT_NE(log.find("Transfer database could not be opened"), std::string::npos) << log;
    // The rest of the start still ran.
    EXPECT_NE(log.find("Initializing curl"), std::string::npos) << log;
    EXPECT_NE(log.find("Porting layer uninitialized"), std::string::npos) << log;
}

TEST_F(CBmTransfersInitializerTest, AFileThatIsNoStoreIsAFailedStartAndIsLeftAsItWas)
{
    CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
    Poco::File(appFolder()).createDirectories();
    const std::string garbage(4096, 'x');
    bremmel_test::writeFile(appFolder() + "/bm_transfers_v9.db", garbage);
    EXPECT_FALSE(CBmTransfersInitializer::initialize());
    CBmTransfersInitializer::unitialize();

    EXPECT_NE(logText().find("Transfer database could not be opened"), std::string::npos) << logText();
    // Equal content shows that the failed start neither overwrote the file nor replaced it with a
    // fresh store.
    EXPECT_EQ(bremmel_test::readFile(appFolder() + "/bm_transfers_v9.db"), garbage);
}

TEST_F(CBmTransfersInitializerTest, ShutdownDeregistersTheSleepNotifier)
{
    CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
    macos_shim::power::reset();
    // Counting from a baseline lets the test check a change of exactly one client up and then one
    // down.
    const size_t before = macos_shim::power::registeredClients();
    ASSERT_TRUE(CBmTransfersInitializer::initialize());
    CSleepNotifierProxy* proxy = CSingleton<CSleepNotifierProxy>::getInstance();
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(proxy->getNotifier(), nullptr);
    EXPECT_EQ(macos_shim::power::registeredClients(), before + 1);

    CBmTransfersInitializer::unitialize();
    EXPECT_EQ(macos_shim::power::registeredClients(), before);
}

namespace
{

// The library started over a store that already holds sealed credentials, with a secret store of the
// test's own whose key the test can take away, replace or make unusable.
class SealingKeyAtStartTest : public CBmTransfersInitializerTest
{
protected:
    void SetUp() override
    {
        CBmTransfersInitializerTest::SetUp();
        CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
        keychain_shim::setStoreFolder(keychainDir());
        // The sealer lives as long as the process. A key kept from an earlier test would seal
        // these rows without leaving a key file in the new folder.
        CStoreSecretSealer::instance().forgetKey();

        CDatabase::initialize();
        CDatabase* db = CDatabase::getInstance();
        // Two rows in one table let the tests tell a report made once per table from one made once
        // per row.
        for (int id : {1, 2})
        {
            CGroupsDbInfo::GroupInfo group;
            group.bucketInfo.token = "sealed-token";
            group.groupId = id;
            db->getGroupsInfo()->insert(group);
        }
        CChannelsDbInfo::ChannelInfo part;
        part.fileUid = "f";
        // The address and the header value are sealed separately, so this single row gives two
        // sealed values. Both contain SECRET, so one search of the log covers them.
        part.url = "https://bucket.example/part?sig=SECRET";
        part.headers = {{"x-token", "SECRET-HEADER"}};
        db->getChannelsInfo()->insert(part);
        // Closed here so that the start under test opens the store itself and meets rows that are
        // already sealed.
        CDatabase::uninitialize();
        std::vector<std::string> names;
        Poco::File(keychainDir()).list(names);
        // Sealing the rows created the key, the only file in the folder. If this fails, the test
        // body is not run.
        ASSERT_EQ(names.size(), 1u);
        m_keyFile = keychainDir() + "/" + names[0];
    }
    void TearDown() override
    {
        // The base teardown closes the store first, while the secret store folder still points at
        // this test's key.
        CBmTransfersInitializerTest::TearDown();
        keychain_shim::setStoreFolder("");
        CStoreSecretSealer::instance().forgetKey();
    }

    std::string keychainDir() const { return m_dir.path() + "/keychain"; }

    // Starts the library, reads every stored row once, as the managers will, and stops it again;
    // answers what that wrote into the log.
    std::string startAndRead()
    {
        // The log grows across starts within one test, so remembering its length lets each pass of
        // a loop see only its own lines.
        const std::size_t logBefore = logText().size();
        EXPECT_TRUE(CBmTransfersInitializer::initialize());
        std::vector<CGroupsDbInfo::GroupInfo> groups;
        CDatabase::getInstance()->getGroupsInfo()->extractAll(groups);
        std::vector<CChannelsDbInfo::ChannelInfo> parts;
        CDatabase::getInstance()->getChannelsInfo()->extractAll(parts);
        EXPECT_EQ(groups.size(), 2u);
        for (const auto& group : groups)
            m_tokens.push_back(group.bucketInfo.token);
        CBmTransfersInitializer::unitialize();
        return logText().substr(logBefore);
    }

    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        // Moves on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
        for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
            ++n;
        return n;
    }

    std::string m_keyFile;
    // Tokens in the order read. startAndRead() only appends, so a test that calls it more than
    // once clears this first.
    std::vector<std::string> m_tokens;
};

// The 2 of 2 comes from two groups with one token each; in the parts message below it comes from
// one part with a sealed address and a sealed header.
const char kCannotOpenGroups[] = "Stored credentials of GroupsDictionary table cannot be opened with the key of the "
                                 "secret store (2 of 2 sealed values); they are read as empty";
const char kCannotOpenParts[] = "Stored credentials of ChannelsDictionary table cannot be opened with the key of the "
                                "secret store (2 of 2 sealed values); they are read as empty";
// Stops before the reason, which differs by case and is checked separately.
const char kKeyUnavailable[] = "The key that seals stored credentials cannot be read or created: ";

} // namespace

TEST_F(SealingKeyAtStartTest, AKeyThatOpensTheStoreSaysNothing)
{
    // The counterpart to the failing cases: with the key untouched, the tokens come back readable
    // and no error is logged.
    const std::string log = startAndRead();
    EXPECT_EQ(m_tokens, std::vector<std::string>({"sealed-token", "sealed-token"}));
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
}

// A replaced key (another one of the right size) and a lost key (a new one is made) both leave the
// stored credentials unopenable: said once per table at start, not once per row when read.
TEST_F(SealingKeyAtStartTest, AReplacedOrLostKeyIsReportedOncePerTableAtStart)
{
    // The rows stay sealed with the first key throughout, so both passes find 2 of 2 values
    // unopenable. The second pass deletes the replacement key that the first one wrote.
    for (const bool lost : {false, true})
    {
        CStoreSecretSealer::instance().forgetKey();
        if (lost)
            ASSERT_EQ(::unlink(m_keyFile.c_str()), 0);
        else
            bremmel_test::writeFile(m_keyFile, std::string(32, 'k'));
        m_tokens.clear();

        const std::string log = startAndRead();
        EXPECT_EQ(m_tokens, std::vector<std::string>({"", ""}));
        EXPECT_EQ(count(log, kCannotOpenGroups), 1u) << log;
        EXPECT_EQ(count(log, kCannotOpenParts), 1u) << log;
        EXPECT_EQ(count(log, "Unable to open a sealed value"), 0u) << log;
        // Only a missing key file leads to a new key; a replaced one of the right size is taken as
        // it is.
        EXPECT_EQ(count(log, "Created the key that seals stored credentials"), lost ? 1u : 0u) << log;
        EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
        EXPECT_EQ(log.find("sealed-token"), std::string::npos) << log;
    }
}

TEST_F(SealingKeyAtStartTest, AKeyThatCannotBeReadOrCreatedIsReportedAtStart)
{
    struct Case
    {
        const char* name;
        std::function<void()> spoil;
        const char* why;
    };
    const std::string keyFile = m_keyFile;
    const std::string folder = keychainDir();
    // The cases run in this order on the same folder, each starting from what the one before left
    // behind.
    const Case cases[] = {
        {"key readable by others", [&] { ::chmod(keyFile.c_str(), 0644); }, "is open to other users"},
        {"key of the wrong size",
         [&] {
             // The previous case left the file readable by others, so the mode is set back to
             // 0600; otherwise that complaint could hide the one about the 5 bytes of "short".
             bremmel_test::writeFile(keyFile, "short");
             ::chmod(keyFile.c_str(), 0600);
         },
         "has 5 bytes, not 32"},
        {"no key and the folder cannot be written",
         [&] {
             // With a plain file in place of the folder, a key can be neither read nor created.
             Poco::File(folder).remove(true);
             bremmel_test::writeFile(folder, "a file where the folder should be");
         },
         "cannot open the secret store folder"},
    };
    for (const Case& c : cases)
    {
        c.spoil();
        // Drops the key held in memory, so that the next start has to go to the spoiled secret
        // store.
        CStoreSecretSealer::instance().forgetKey();
        m_tokens.clear();

        const std::string log = startAndRead();
        EXPECT_EQ(m_tokens, std::vector<std::string>({"", ""})) << c.name;
        // One report for the whole run, although two tables and three rows need the key.
        EXPECT_EQ(count(log, kKeyUnavailable), 1u) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(count(log, kCannotOpenGroups), 1u) << c.name << "\n" << log;
        EXPECT_EQ(count(log, "Unable to open a sealed value"), 0u) << c.name << "\n" << log;
    }
}
