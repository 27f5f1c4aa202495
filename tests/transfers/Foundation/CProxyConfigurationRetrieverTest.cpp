/*
 * Tests the caching of proxy answers with a scripted discoverer and a clock that moves only when a
 * test changes it. A lookup goes through the retriever, which either asks the discoverer or
 * repeats its last answer; the script's call count tells which of the two happened. The cases
 * cover how long an answer lives, what is cached, and what empties the cache.
 */
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"
#include "tests/transfers/Foundation/ScriptedProxyDiscoverer.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

using namespace bm_transfers;
using namespace std::chrono;

namespace
{

class CProxyConfigurationRetrieverTest : public ::testing::Test
{
protected:
    // The clock callback reads m_now at each call, so a test ages the cache by changing that
    // member. m_script must be declared before m_retriever, as members are built in that order and
    // the discoverer takes a copy of the pointer.
    CProxyConfigurationRetrieverTest()
        : m_script(std::make_shared<bremmel_test::ProxyScript>()),
          m_retriever(std::make_unique<bremmel_test::ScriptedProxyDiscoverer>(m_script), [this] { return m_now; })
    {
    }

    bool retrieve(ProxyConfig& config) { return m_retriever.retrieve(Poco::URI("https://rest.test/api"), config); }

    // A fixed start 18,250 days after the clock's epoch, so results do not depend on the real
    // time.
    system_clock::time_point m_now = system_clock::time_point() + hours(24 * 365 * 50);
    std::shared_ptr<bremmel_test::ProxyScript> m_script;
    CProxyConfigurationRetriever m_retriever;
};

} // namespace

// The answers fit an age cut down to whole seconds that may be 0 to 300: 300.999999 s counts as
// 300 and is fresh, 301 s is not. A clock set back by a second gives a negative age, which also
// leads to a new discovery.
TEST_F(CProxyConfigurationRetrieverTest, AnAnswerStaysFreshForJustUnderThreeHundredAndOneSeconds)
{
    struct Case
    {
        const char* name;
        system_clock::duration later;
        bool discoversAgain;
    };
    const Case cases[] = {
        {"at once", seconds(0), false},
        {"300 s", seconds(300), false},
        {"300.999999 s", microseconds(300999999), false},
        {"301 s", seconds(301), true},
        {"an hour", hours(1), true},
        {"clock set back", -seconds(1), true},
    };
    for (const Case& c : cases)
    {
        // Each row has its own retriever and so an empty cache. The script is shared and keeps
        // counting, which is why the earlier count is subtracted below.
        CProxyConfigurationRetriever retriever(std::make_unique<bremmel_test::ScriptedProxyDiscoverer>(m_script),
                                               [this] { return m_now; });
        const system_clock::time_point start = m_now;
        const size_t before = m_script->calls();
        ProxyConfig first;
        ASSERT_TRUE(retriever.retrieve(Poco::URI("https://rest.test/api"), first)) << c.name;
        m_now = start + c.later;
        ProxyConfig second;
        EXPECT_TRUE(retriever.retrieve(Poco::URI("https://rest.test/api"), second)) << c.name;
        EXPECT_EQ(second.uri.toString(), "http://proxy.test:3128") << c.name;
        EXPECT_EQ(m_script->calls() - before, c.discoversAgain ? 2u : 1u) << c.name;
        // Puts the clock back so that the next row starts from the same time.
        m_now = start;
    }
}

// The first call has to discover, and the discoverer gets the full target address with its path.
TEST_F(CProxyConfigurationRetrieverTest, TheCacheStartsStaleAndDiscoveryIsAskedForTheTarget)
{
    ProxyConfig config;
    EXPECT_TRUE(retrieve(config));
    ASSERT_EQ(m_script->calls(), 1u);
    EXPECT_EQ(m_script->askedUrls[0], "https://rest.test/api");
}

// "No proxy" is an answer as well: 200 s later it is repeated without asking again, so machines
// without a proxy do not pay for a discovery each time.
TEST_F(CProxyConfigurationRetrieverTest, NoProxyIsCachedLikeAProxy)
{
    m_script->found = false;
    ProxyConfig config;
    EXPECT_FALSE(retrieve(config));
    m_now += seconds(200);
    EXPECT_FALSE(retrieve(config));
    EXPECT_EQ(m_script->calls(), 1u);
}

// The second call is served from the cache and overwrites the address, user and password that the
// caller had filled in.
TEST_F(CProxyConfigurationRetrieverTest, AFreshAnswerReplacesWhatTheCallerPassed)
{
    m_script->userName = "proxy-user";
    m_script->password = "proxy-pass";
    ProxyConfig first;
    ASSERT_TRUE(retrieve(first));

    ProxyConfig second;
    second.uri = Poco::URI("http://other.test:1");
    second.userName = "caller";
    second.password = "caller-pass";
    ASSERT_TRUE(retrieve(second));
    EXPECT_EQ(second.uri.toString(), "http://proxy.test:3128");
    EXPECT_EQ(second.userName, "proxy-user");
    EXPECT_EQ(second.password, "proxy-pass");
}

// The script records a call before it throws, so the failed attempt counts too: one failure and
// one success make 2.
TEST_F(CProxyConfigurationRetrieverTest, AFailingDiscoveryPassesOnAndCachesNothing)
{
    m_script->throwOnce = true;
    ProxyConfig config;
    EXPECT_THROW(retrieve(config), Poco::SyntaxException);
    EXPECT_TRUE(retrieve(config));
    EXPECT_EQ(m_script->calls(), 2u);
}

// The clock does not move between the calls, so only the forgetting can cause the second
// discovery.
TEST_F(CProxyConfigurationRetrieverTest, ForgettingTheAnswerMakesTheNextCallDiscover)
{
    ProxyConfig config;
    retrieve(config);
    m_retriever.forgetCachedAnswer();
    retrieve(config);
    EXPECT_EQ(m_script->calls(), 2u);
}
