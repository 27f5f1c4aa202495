/*
 * Checks how proxy settings in the environment become a proxy record, and when the library writes
 * its own variable, PX_CONFIG_ORDER. Most tests set proxy variables, run one discovery for a URL
 * and compare the host, user name and password in the caller's record. The others look at the
 * variable itself: it must be in place before main runs, and making a discoverer must not write it
 * again.
 */
#include "Porting/IProxyDiscoverer.h"
#include "Porting/PortingLib.h"
#include "Porting/ProxyConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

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
        // Proxy settings of the machine that runs the tests would otherwise decide the answers.
        // The exclusion list goes too, since it could turn an expected proxy into a direct
        // connection.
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
    // The record is filled beforehand so that any write by a discovery that finds no proxy would
    // show.
    config.uri = Poco::URI("http://keep.example:1");
    config.userName = "keep";
    EXPECT_FALSE(discover("https://api.example/v1", config));
    EXPECT_EQ(config.uri.toString(), "http://keep.example:1");
    EXPECT_EQ(config.userName, "keep");
    // This test never calls porting_init, yet the variable is already set.
    EXPECT_STREQ(std::getenv("PX_CONFIG_ORDER"), "config_envvar");
}

TEST_F(CProxyDiscovererLibProxyTest, AfterThePlatformLibraryStartsADiscovererWritesNoEnvironment)
{
    // Discoverers are made on the proxy warm-up thread while the starting thread reads the
    // environment; a write then would race with those reads.
    unsetenv("PX_CONFIG_ORDER");
    // The variable was removed just before, so finding it again shows that porting_init itself
    // writes it.
    ASSERT_TRUE(porting_init());
    const char* const written = std::getenv("PX_CONFIG_ORDER");
    ASSERT_STREQ(written, "config_envvar");
    // The pointers are compared, not just the text, because setting the variable again to the same
    // value could move the string or the table while another thread reads it.
    char** const table = environ;
    ProxyConfig config;
    discover("https://api.example/v1", config);
    EXPECT_EQ(std::getenv("PX_CONFIG_ORDER"), written);
    EXPECT_EQ(environ, table);
    porting_uninit();
}

TEST_F(CProxyDiscovererLibProxyTest, CredentialsAreSplitFromTheUri)
{
    // The user information is split at its first plain colon and each half is percent-decoded
    // afterwards. So "us%3Aer" gives "us:er", and "p%40ss:w" gives "p@ss:w" with its later colon
    // kept.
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
    // The variable is chosen by the scheme of the target URL; the proxy's own address may still be
    // plain http.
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
    // With no colon in the user information only the user name is replaced, so a password the
    // caller already has survives.
    setenv("http_proxy", "http://bob@127.0.0.1:3128", 1);
    ProxyConfig config;
    config.password = "given";
    ASSERT_TRUE(discover("http://api.example/", config));
    EXPECT_EQ(config.userName, "bob");
    EXPECT_EQ(config.password, "given");
    EXPECT_EQ(config.uri.toString(), "http://127.0.0.1:3128");
}

// Run only by the test below, in a process started without the variable.
TEST(CProxyDiscovererLibProxyLoadTest, DISABLED_EnvironmentIsWrittenBeforeMain)
{
    EXPECT_STREQ(std::getenv("PX_CONFIG_ORDER"), "config_envvar");
}

TEST(CProxyDiscovererLibProxyLoadTest, LoadingThePlatformLibraryWritesTheEnvironmentBeforeAnyThreadRuns)
{
    // A process that never calls porting_init (a tool, a test) still gets its environment written
    // while it has one thread; written later, it races every other thread's getenv.
    std::vector<std::string> environment;
    // The 16 characters compared include the equals sign, so a variable whose name merely begins
    // the same way is kept.
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "PX_CONFIG_ORDER=", 16) != 0)
            environment.emplace_back(*entry);
    // These pointers lead into the strings above, so they are taken only once that vector is
    // complete: growing it could move the strings. The null entry marks the end of the list.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    // The filter has to follow any renaming of the test above, because a run that selects no test
    // can also end with status 0.
    std::string filter = "--gtest_filter=CProxyDiscovererLibProxyLoadTest.DISABLED_EnvironmentIsWrittenBeforeMain";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child exits with 0 only if its expectation held, so its status carries the result back
    // to this process.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
