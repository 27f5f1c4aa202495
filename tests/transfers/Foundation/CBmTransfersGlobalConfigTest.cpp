/*
 * Checks the configuration singleton directly: its default values, how its setters treat an empty
 * string, the buffer contract of getOsVersionString(), and reads that run against writes from
 * another thread. The tests share one object and do not restore what they set. The defaults test
 * therefore has to come before the others when they run in one process, as the next test leaves
 * "value-1" in the REST address.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CUserAgentGenerator.h"
#include "bm-transfers/Foundation/CVersionInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace bm_transfers;

TEST(CBmTransfersGlobalConfigTest, DefaultsBeforeTheApplicationSetsAnything)
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    ASSERT_NE(config, nullptr);
    // rfind() with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(config->getRestEndPointUrl().rfind("https://", 0), 0u);
    EXPECT_EQ(config->getHelpdeskBaseUrl().rfind("https://", 0), 0u);
    EXPECT_EQ(config->getCaFile(), "");
    EXPECT_EQ(config->getAppFilesPath(), L"");
    EXPECT_TRUE(config->getProxyServerCheckEnabled());

    // The default user agent is checked twice: against its literal form with the OS version at the
    // end, and against what the generator returns.
    std::string osVersion;
    CVersionInfo::getInstance()->getOsVersion(osVersion);
    EXPECT_EQ(config->getUserAgent(), "bm-transfers 1.0.0 - " + osVersion);
    std::string generated;
    CUserAgentGenerator::generate(generated);
    EXPECT_EQ(config->getUserAgent(), generated);

    EXPECT_STREQ(CBmTransfersGlobalConfig::getDbFileName(), "bm_transfers_v9.db");
    EXPECT_EQ(CBmTransfersGlobalConfig::getFirstLogFileName(), "bm_transfers.log");
}

// An empty string is ignored for the two addresses and the user agent, which keep "value-1". For
// the CA file and the folder it is a real value that clears the setting.
TEST(CBmTransfersGlobalConfigTest, EmptyValuesKeepTheOldOneExceptForFolderAndCaFile)
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    // Wraps each setter and getter as plain std::string functions, so that one loop can test them
    // all, the wide folder path included.
    struct Setting
    {
        const char* name;
        std::function<void(const std::string&)> set;
        std::function<std::string()> get;
        bool emptyIsKept;
    };
    const Setting settings[] = {
        {"rest", [=](const std::string& v) { config->setRestEndPointUrl(v); },
         [=] { return config->getRestEndPointUrl(); }, true},
        {"user agent", [=](const std::string& v) { config->setUserAgent(v); }, [=] { return config->getUserAgent(); },
         true},
        {"helpdesk", [=](const std::string& v) { config->setHelpdeskBaseUrl(v); },
         [=] { return config->getHelpdeskBaseUrl(); }, true},
        {"ca file", [=](const std::string& v) { config->setCaFile(v); }, [=] { return config->getCaFile(); }, false},
        {"folder", [=](const std::string& v) { config->setAppFilesPath(std::wstring(v.begin(), v.end())); },
         [=] {
             // Converting character by character is exact here because the test value is plain
             // ASCII.
             const std::wstring w = config->getAppFilesPath();
             return std::string(w.begin(), w.end());
         },
         false},
    };
    for (const Setting& s : settings)
    {
        s.set("value-1");
        EXPECT_EQ(s.get(), "value-1") << s.name;
        s.set("");
        EXPECT_EQ(s.get(), s.emptyIsKept ? "value-1" : "") << s.name;
    }
}

// The length goes in as the buffer size and comes back as the text length without the zero,
// whether or not anything was copied. Copying needs at least size + 1: a buffer of exactly size
// has no room for the zero, so it must stay untouched.
TEST(CBmTransfersGlobalConfigTest, OsVersionStringCopiesOnlyWhatFitsWithItsZero)
{
    std::string text;
    CVersionInfo::getInstance()->getOsVersionShort(text);
    const int size = static_cast<int>(text.size());
    ASSERT_GT(size, 0);

    struct Case
    {
        int length;
        bool copies;
    };
    for (const Case c : {Case{512, true}, Case{size + 1, true}, Case{size, false}, Case{1, false}, Case{0, false}})
    {
        // Larger than the biggest length passed in, and filled with a marker so that stray writes
        // show up.
        std::vector<char> buffer(600, '#');
        int length = c.length;
        EXPECT_EQ(CBmTransfersGlobalConfig::getInstance()->getOsVersionString(buffer.data(), length), c.copies)
            << c.length;
        EXPECT_EQ(length, size);
        if (c.copies)
            EXPECT_STREQ(buffer.data(), text.c_str());
        else
            EXPECT_EQ(buffer[0], '#');
        // The text takes indexes 0 to size - 1 and the zero takes size, so size + 1 is the first
        // one that must keep its marker.
        EXPECT_EQ(buffer[static_cast<size_t>(size) + 1], '#') << "wrote past the text and its zero";
    }
}

// Three readers run against one writer. The two addresses differ in length and content, so a read
// that caught a half-finished write would equal neither.
TEST(CBmTransfersGlobalConfigTest, ReadersOnOtherThreadsSeeWholeValues)
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    const std::string shortUrl = "https://a.example.test";
    const std::string longUrl = "https://a-much-longer-host-name-than-the-other.example.test/with/a/path";
    // Set before the readers start, or they could see a value from an earlier test and fail.
    config->setRestEndPointUrl(shortUrl);
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
            {
                const std::string url = config->getRestEndPointUrl();
                // A failing ASSERT returns from this lambda only, so the reader ends early and can
                // still be joined.
                ASSERT_TRUE(url == shortUrl || url == longUrl) << url;
                // These results are not checked; the calls are here to overlap with the setters
                // below.
                config->getUserAgent();
                config->getAppFilesPath();
                config->getProxyServerCheckEnabled();
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        config->setRestEndPointUrl(i % 2 ? shortUrl : longUrl);
        config->setUserAgent(i % 2 ? "agent/1" : "agent/2");
        config->setAppFilesPath(i % 2 ? L"/a" : L"/b");
        config->setProxyCredentials("user", i % 2 ? "one" : "two");
        config->setProxyServerCheckEnabled(i % 2 == 0);
    }
    for (std::thread& reader : readers)
        reader.join();
}
