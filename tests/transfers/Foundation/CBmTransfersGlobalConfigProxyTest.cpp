/*
 * Runs proxy lookups of the process-wide configuration against a scripted discoverer, so that no
 * real proxy detection takes part. The fixture wraps a ProxyScript in a
 * CProxyConfigurationRetriever and installs that in the configuration; a test then sets the
 * script, calls getProxyConfig() and checks the filled ProxyConfig, the number of discoveries and
 * the log text. Because the configuration and the logger outlive a single test, SetUp puts the
 * settings used here into a known state and TearDown takes back the retriever and the log folder.
 * The last two tests use threads to show what a running discovery may block.
 */
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"
#include "tests/support/TempDir.h"
#include "tests/transfers/Foundation/ScriptedProxyDiscoverer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace bm_transfers;

namespace
{

class CBmTransfersGlobalConfigProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A logger keeps the path it was made with, so one left by an earlier test has to go
        // before the folder changes; the next logged line then opens its file in m_dir.
        CLogger::uninitialize();
        m_config->setAppFilesPath(std::wstring(m_dir.path().begin(), m_dir.path().end()));
        m_config->setRestEndPointUrl("https://rest.test");
        m_config->setProxyServerCheckEnabled(true);
        // Stored credentials live in the singleton and would otherwise leak from one test into the
        // next.
        m_config->setProxyCredentials("", "");
        freshRetriever();
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the retriever and the
        // logger are let go while m_dir still exists.
        m_config->setProxyConfigurationRetriever(nullptr);
        CLogger::uninitialize();
        m_config->setAppFilesPath(L"");
    }
    // Pairs a new script with a retriever that has cached nothing, so calls() counts from 0 and
    // the first lookup has to discover.
    void freshRetriever()
    {
        m_script = std::make_shared<bremmel_test::ProxyScript>();
        m_config->setProxyConfigurationRetriever(std::make_unique<CProxyConfigurationRetriever>(
            std::make_unique<bremmel_test::ScriptedProxyDiscoverer>(m_script), CProxyConfigCache::Clock()));
    }
    std::string logText() const { return bremmel_test::readFile(m_dir.path() + "/bm_transfers.log"); }

    bremmel_test::TempDir m_dir;
    CBmTransfersGlobalConfig* m_config = CBmTransfersGlobalConfig::getInstance();
    std::shared_ptr<bremmel_test::ProxyScript> m_script;
};

} // namespace

// Each row gives the three sources of credentials and the pair expected from them. User name and
// password are settled separately, so the result can mix sources. At the end the log is searched
// to show that the proxy address is written there but the passwords are not.
TEST_F(CBmTransfersGlobalConfigProxyTest, CredentialsComeFromTheProxyAddressThenTheCallerThenTheStore)
{
    using Opt = std::optional<std::string>;
    struct Case
    {
        const char* name;
        // An unset optional makes the discoverer leave that field alone, which differs from
        // setting it to an empty string.
        Opt discoveredUser;
        Opt discoveredPassword;
        std::string callerUser, callerPassword;
        std::string storedUser, storedPassword;
        std::string user, password;
    };
    // Two rows show the finer rules. A stored password counts only together with a stored user, so
    // "caller-secret" stays when the stored user is empty. An address that names only the user
    // "pu" still gets "store-secret", because the password field was left empty.
    const Case cases[] = {
        {"address wins", Opt("pu"), Opt("addr-secret"), "cu", "caller-secret", "su", "store-secret", "pu",
         "addr-secret"},
        {"caller over store", {}, {}, "cu", "caller-secret", "su", "store-secret", "cu", "caller-secret"},
        {"store fills an empty caller", {}, {}, "", "", "su", "store-secret", "su", "store-secret"},
        {"store without user is not used", {}, {}, "", "caller-secret", "", "store-secret", "", "caller-secret"},
        {"user only in the address keeps the stored password",
         Opt("pu"),
         {},
         "",
         "",
         "su",
         "store-secret",
         "pu",
         "store-secret"},
        {"nothing anywhere", {}, {}, "", "", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        // With a new script for each row, the count of 1 and askedUrls[0] below belong to this row
        // alone.
        freshRetriever();
        m_script->userName = c.discoveredUser;
        m_script->password = c.discoveredPassword;
        m_config->setProxyCredentials(c.storedUser, c.storedPassword);
        ProxyConfig config;
        config.userName = c.callerUser;
        config.password = c.callerPassword;
        ASSERT_TRUE(m_config->getProxyConfig(config)) << c.name;
        EXPECT_EQ(config.uri.toString(), "http://proxy.test:3128") << c.name;
        EXPECT_EQ(config.userName, c.user) << c.name;
        EXPECT_EQ(config.password, c.password) << c.name;
        // An ASSERT, because the next check indexes askedUrls and must not run on an empty vector.
        ASSERT_EQ(m_script->calls(), 1u) << c.name;
        EXPECT_EQ(m_script->askedUrls[0], "https://rest.test") << c.name;
    }

    const std::string log = logText();
    EXPECT_NE(log.find("Got request for proxy settings, proxy autoconfig enabled: 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Proxy discoverer returned proxy url: http://proxy.test:3128"), std::string::npos) << log;
    for (const char* secret : {"addr-secret", "caller-secret", "store-secret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// With the check off the lookup returns false without a single discovery. Empty fields are still
// filled from the store, giving su/sp, while the caller's own cu/cp stay as they were.
TEST_F(CBmTransfersGlobalConfigProxyTest, AnOffCheckAnswersNoProxyButStillHandsOverStoredCredentials)
{
    m_config->setProxyServerCheckEnabled(false);
    m_config->setProxyCredentials("su", "sp");

    ProxyConfig empty;
    EXPECT_FALSE(m_config->getProxyConfig(empty));
    EXPECT_EQ(empty.userName, "su");
    EXPECT_EQ(empty.password, "sp");

    ProxyConfig own;
    own.userName = "cu";
    own.password = "cp";
    EXPECT_FALSE(m_config->getProxyConfig(own));
    EXPECT_EQ(own.userName, "cu");
    EXPECT_EQ(own.password, "cp");

    EXPECT_EQ(m_script->calls(), 0u);
    EXPECT_NE(logText().find("Got request for proxy settings, proxy autoconfig enabled: 0"), std::string::npos);
}

// Three lookups cost one discovery. Storing credentials drops the cached answer, so the fourth
// lookup raises the count to 2, and the fifth is served from the cache again.
TEST_F(CBmTransfersGlobalConfigProxyTest, LookupsShareOneDiscoveryUntilNewCredentialsArrive)
{
    for (int i = 0; i < 3; ++i)
    {
        ProxyConfig config;
        EXPECT_TRUE(m_config->getProxyConfig(config));
        EXPECT_EQ(config.userName, "");
    }
    EXPECT_EQ(m_script->calls(), 1u);

    // The user has just answered the proxy dialog: the next connection must carry what was typed.
    m_config->setProxyCredentials("typed-user", "typed-pass");
    ProxyConfig config;
    EXPECT_TRUE(m_config->getProxyConfig(config));
    EXPECT_EQ(config.userName, "typed-user");
    EXPECT_EQ(config.password, "typed-pass");
    EXPECT_EQ(m_script->calls(), 2u);

    // The cached answer has to carry the typed credentials too, not just the lookup that
    // discovered.
    ProxyConfig again;
    EXPECT_TRUE(m_config->getProxyConfig(again));
    EXPECT_EQ(again.userName, "typed-user");
    EXPECT_EQ(m_script->calls(), 2u);
}

// throwOnce clears itself when it fires, so the first lookup passes the exception to the caller
// and the second one discovers normally.
TEST_F(CBmTransfersGlobalConfigProxyTest, AFailedDiscoveryPassesOnAndTheNextLookupWorks)
{
    m_script->throwOnce = true;
    ProxyConfig config;
    EXPECT_THROW(m_config->getProxyConfig(config), Poco::SyntaxException);
    EXPECT_TRUE(m_config->getProxyConfig(config));
}

// One thread is parked inside discover() while another uses the settings and the log. If the
// lookup held a lock that these need, the second thread could not finish before the hold ends.
TEST_F(CBmTransfersGlobalConfigProxyTest, ASlowDiscoveryHoldsUpNeitherSettingsNorTheLog)
{
    m_script->setHold(true);
    std::thread lookup([this] {
        ProxyConfig config;
        m_config->getProxyConfig(config);
    });
    {
        // holding is set inside discover(), so after this wait the lookup is known to be in the
        // middle of its discovery.
        std::unique_lock<std::mutex> lock(m_script->mutex);
        ASSERT_TRUE(m_script->changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_script->holding; }));
    }

    // What the main thread does meanwhile: store credentials, read settings, and log through a logger
    // that must first be made again (which reads the application files folder).
    std::future<void> mainThreadWork = std::async(std::launch::async, [this] {
        m_config->setProxyCredentials("u", "p");
        m_config->setRestEndPointUrl("https://rest.test");
        m_config->getUserAgent();
        CLogger::uninitialize();
        BM_LOG_INFO("main thread still moving");
        m_config->setVerboseLogging(true);
    });
    // The result is kept and checked only after the hold is released and the lookup joined.
    // Leaving earlier would destroy a joinable std::thread, which terminates the process.
    const bool done = mainThreadWork.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    m_script->setHold(false);
    lookup.join();
    mainThreadWork.get();
    EXPECT_TRUE(done);
    EXPECT_NE(logText().find("main thread still moving"), std::string::npos);
}

// Four threads make 200 lookups while thread 0 also stores new credentials at i = 0, 10, 20, 30
// and 40.
TEST_F(CBmTransfersGlobalConfigProxyTest, ConcurrentLookupsAreSerialised)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i)
            {
                ProxyConfig config;
                EXPECT_TRUE(m_config->getProxyConfig(config));
                if (t == 0 && i % 10 == 0)
                    m_config->setProxyCredentials("u" + std::to_string(i), "p");
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_GE(m_script->calls(), 1u);
    // One first discovery plus at most one for each of the five credential changes makes 6.
    // Lookups that ran side by side on a stale cache could each discover and exceed that.
    EXPECT_LE(m_script->calls(), 6u);
}
