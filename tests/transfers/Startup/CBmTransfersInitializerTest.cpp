#include "bm-transfers/Startup/CBmTransfersInitializer.h"
#include "Porting/IProxyDiscoverer.h"
#include "Porting/ISleepNotifier.h"
#include "Porting/ProxyConfig.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Startup/CSleepNotifierProxy.h"
#include "bm-transfers/Store/CDatabase.h"
#include "shims/macos/PowerManagement.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Startup/StartupTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace bm_transfers;

namespace
{

// A discoverer that holds the warm-up inside discovery until the test lets it go.
class HeldDiscoverer : public IProxyDiscoverer
{
public:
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
        CDatabase::uninitialize();
        LoggedTest::TearDown();
    }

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
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
    }

    // Shutdown begins while discovery still runs; the store must stay until the warm-up is done.
    std::thread stopper([] { CBmTransfersInitializer::unitialize(); });
    ASSERT_TRUE(bremmel_test::waitUntil(
        [this] { return logText().find("Unitializing bm-transfers") != std::string::npos; }, std::chrono::seconds(30)));
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true;
    }
    gate->changed.notify_all();
    stopper.join();
    EXPECT_TRUE(gate->finished);

    const std::string log = logText();
    expectInOrder(log, {"Initializing bm-transfers", "Initializing database", "Initializing crypto engine",
                        "Starting proxy config init thread", "Initializing curl", "Unitializing bm-transfers",
                        "Done initializing proxy config", "Uninitialized DB", "Sleep notifier uninitialized",
                        "Logger uninitialized", "Porting layer uninitialized"});
    expectInOrder(log,
                  {"Starting proxy config init thread", "Initializing proxy config", "Done initializing proxy config"});
    const std::string tail = "Logger uninitialized\n";
    EXPECT_NE(log.find(tail), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - std::string("Porting layer uninitialized\n").size()),
              "Porting layer uninitialized\n");
    EXPECT_EQ(log.find("[Error]"), std::string::npos) << log;
}

TEST_F(CBmTransfersInitializerTest, AStoreThatCannotBeOpenedIsAFailedStartThatGoesOn)
{
    CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
    Poco::File(appFolder() + "/bm_transfers_v9.db").createDirectories();
    CDatabase::setLoginTimeout(1);
    EXPECT_FALSE(CBmTransfersInitializer::initialize());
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
    EXPECT_EQ(bremmel_test::readFile(appFolder() + "/bm_transfers_v9.db"), garbage);
}

TEST_F(CBmTransfersInitializerTest, ShutdownDeregistersTheSleepNotifier)
{
    CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
    macos_shim::power::reset();
    const size_t before = macos_shim::power::registeredClients();
    ASSERT_TRUE(CBmTransfersInitializer::initialize());
    CSleepNotifierProxy* proxy = CSingleton<CSleepNotifierProxy>::getInstance();
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(proxy->getNotifier(), nullptr);
    EXPECT_EQ(macos_shim::power::registeredClients(), before + 1);

    CBmTransfersInitializer::unitialize();
    EXPECT_EQ(macos_shim::power::registeredClients(), before);
}
