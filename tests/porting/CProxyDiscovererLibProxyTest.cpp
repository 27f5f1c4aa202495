#include "Porting/IProxyDiscoverer.h"
#include "Porting/PortingLib.h"
#include "Porting/ProxyConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

using namespace bm_transfers;

namespace
{

// Each test runs in its own process: the environment is set before libproxy or any thread starts.
class CProxyDiscovererLibProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY", "ftp_proxy"})
            unsetenv(name);
    }

    bool discover(const std::string& url, ProxyConfig& config)
    {
        std::unique_ptr<IProxyDiscoverer> discoverer = IProxyDiscoverer::create();
        return discoverer->discover(url, config);
    }
};

} // namespace

TEST_F(CProxyDiscovererLibProxyTest, DirectConnectionAnswersNoProxyAndLeavesTheRecord)
{
    ProxyConfig config;
    config.uri = Poco::URI("http://keep.example:1");
    config.userName = "keep";
    EXPECT_FALSE(discover("https://api.example/v1", config));
    EXPECT_EQ(config.uri.toString(), "http://keep.example:1");
    EXPECT_EQ(config.userName, "keep");
    EXPECT_STREQ(std::getenv("PX_CONFIG_ORDER"), "config_envvar");
}

TEST_F(CProxyDiscovererLibProxyTest, AfterThePlatformLibraryStartsADiscovererWritesNoEnvironment)
{
    // Discoverers are made on the proxy warm-up thread while the starting thread reads the
    // environment; a write then would race with those reads.
    unsetenv("PX_CONFIG_ORDER");
    ASSERT_TRUE(porting_init());
    const char* const written = std::getenv("PX_CONFIG_ORDER");
    ASSERT_STREQ(written, "config_envvar");
    char** const table = environ;
    ProxyConfig config;
    discover("https://api.example/v1", config);
    EXPECT_EQ(std::getenv("PX_CONFIG_ORDER"), written);
    EXPECT_EQ(environ, table);
    porting_uninit();
}

TEST_F(CProxyDiscovererLibProxyTest, CredentialsAreSplitFromTheUri)
{
    setenv("http_proxy", "http://us%3Aer:p%40ss:w@127.0.0.1:3128", 1);
    ProxyConfig config;
    ASSERT_TRUE(discover("http://api.example/v1", config));
    EXPECT_EQ(config.uri.toString(), "http://127.0.0.1:3128");
    EXPECT_EQ(config.uri.getUserInfo(), "");
    EXPECT_EQ(config.userName, "us:er");
    EXPECT_EQ(config.password, "p@ss:w");
}

TEST_F(CProxyDiscovererLibProxyTest, SchemeSpecificProxyAndExclusionsApply)
{
    setenv("https_proxy", "http://127.0.0.1:3129", 1);
    setenv("no_proxy", "localhost", 1);
    ProxyConfig config;
    config.userName = "caller";
    config.password = "secret";
    ASSERT_TRUE(discover("https://api.example/v1", config));
    EXPECT_EQ(config.uri.getHost(), "127.0.0.1");
    EXPECT_EQ(config.uri.getPort(), 3129);
    EXPECT_EQ(config.userName, "caller") << "no user information keeps the caller's credentials";
    EXPECT_EQ(config.password, "secret");

    ProxyConfig local;
    EXPECT_FALSE(discover("https://localhost/x", local));
}

TEST_F(CProxyDiscovererLibProxyTest, AUserWithoutPasswordKeepsThePasswordGiven)
{
    setenv("http_proxy", "http://bob@127.0.0.1:3128", 1);
    ProxyConfig config;
    config.password = "given";
    ASSERT_TRUE(discover("http://api.example/", config));
    EXPECT_EQ(config.userName, "bob");
    EXPECT_EQ(config.password, "given");
    EXPECT_EQ(config.uri.toString(), "http://127.0.0.1:3128");
}
