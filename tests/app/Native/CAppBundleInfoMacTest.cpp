/*
 * Checks how application details are read from the main bundle's info dictionary. Each test sets
 * up the shim's dictionary, calls a getter that writes into a string, and sees whether the
 * bundle's text or a built-in default arrived. getBundleName differs: without usable text it
 * leaves the string as it was. The dictionary is shared by the process, so the fixture clears it
 * before and after each test.
 */
#include "bm-mac/Bremmel-CEF/Native/CAppBundleInfoMac.h"
#include "shims/macos/BundleInfo.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bremmel;
using macos_shim::BundleInfoValue;

namespace
{

class CAppBundleInfoMacTest : public ::testing::Test
{
protected:
    void SetUp() override { macos_shim::clearMainBundleInfo(); }
    void TearDown() override { macos_shim::clearMainBundleInfo(); }

    static void set(const std::string& key, const std::string& text,
                    BundleInfoValue::Type type = BundleInfoValue::Type::String)
    {
        macos_shim::setMainBundleInfoValue(key, BundleInfoValue{type, text});
    }

    // Created before SetUp runs and kept while the tests change the dictionary, so they rely on
    // values being looked up at each call.
    std::unique_ptr<IAppBundleInfo> m_info{IAppBundleInfo::create()};
};

// Pairs a dictionary key with the getter that reads it, so one loop can put every pair through the
// same checks. In the calls, the first get is the smart pointer's and the second is this field.
struct Getter
{
    const char* key;
    void (IAppBundleInfo::*get)(std::string&) const;
};

const Getter kGetters[] = {
    {"CFBundleShortVersionString", &IAppBundleInfo::getAppVersion},
    {"AppBaseUrl", &IAppBundleInfo::getAppBaseUrl},
    {"AppPath", &IAppBundleInfo::getAppPath},
    {"CompanyName", &IAppBundleInfo::getCompanyName},
    {"UpdateFeedUrl", &IAppBundleInfo::getAppcastUrl},
    {"RestEndpointUrl", &IAppBundleInfo::getRestEndPointUrl},
};

} // namespace

TEST_F(CAppBundleInfoMacTest, AnEmptyBundleGivesTheBuiltInDefaults)
{
    // The factory must return the Mac class, not just something that fits the interface.
    ASSERT_NE(dynamic_cast<CAppBundleInfoMac*>(m_info.get()), nullptr);
    std::string version, name, path, company, base, rest, feed;
    m_info->getAppVersion(version);
    m_info->getAppName(name);
    m_info->getAppPath(path);
    m_info->getCompanyName(company);
    m_info->getAppBaseUrl(base);
    m_info->getRestEndPointUrl(rest);
    m_info->getAppcastUrl(feed);
    EXPECT_EQ(version, "1.0.0");
    EXPECT_EQ(name, "Bremmel");
    EXPECT_EQ(path, "/app");
    EXPECT_EQ(company, "Tarnwell Pty Ltd.");
    // rfind with position 0 matches only at the start, so this checks the scheme and leaves the
    // rest of the default open.
    EXPECT_EQ(base.rfind("https://", 0), 0u) << base;
    EXPECT_EQ(rest, base);
    EXPECT_EQ(feed.rfind("https://", 0), 0u) << feed;
}

TEST_F(CAppBundleInfoMacTest, TextValuesWinAndEverythingElseFallsBackToTheDefault)
{
    for (const Getter& getter : kGetters)
    {
        SCOPED_TRACE(getter.key);
        // Read while the key is absent, so the default need not be spelled out for each getter.
        std::string fallback;
        (m_info.get()->*getter.get)(fallback);

        set(getter.key, "https://bundle.example.test/Tärnwell 東京");
        std::string out;
        (m_info.get()->*getter.get)(out);
        EXPECT_EQ(out, "https://bundle.example.test/Tärnwell 東京");

        // A reused string gets this key's answer, not what it held before.
        for (const BundleInfoValue& wrong : {BundleInfoValue{BundleInfoValue::Type::Number, "42"},
                                             BundleInfoValue{BundleInfoValue::Type::Boolean, "true"},
                                             BundleInfoValue{BundleInfoValue::Type::String, ""}})
        {
            // On the first pass out still holds the bundle's URL, so getting the fallback proves
            // that the string was overwritten. A number, a boolean and an empty text are all
            // refused.
            macos_shim::setMainBundleInfoValue(getter.key, wrong);
            (m_info.get()->*getter.get)(out);
            EXPECT_EQ(out, fallback) << wrong.text;
        }
        // Leaves the dictionary empty again, so the next key's fallback is read with nothing else
        // set.
        macos_shim::removeMainBundleInfoValue(getter.key);
    }
}

TEST_F(CAppBundleInfoMacTest, BundleNameIsReadOnlyWhenItIsText)
{
    // The preset text makes it visible whether the getter wrote anything, first with the key
    // absent and then with a number under it.
    std::string name = "untouched";
    m_info->getBundleName(name);
    EXPECT_EQ(name, "untouched");
    set("CFBundleName", "1", BundleInfoValue::Type::Number);
    m_info->getBundleName(name);
    EXPECT_EQ(name, "untouched");
    set("CFBundleName", "Bremmel CEF");
    m_info->getBundleName(name);
    EXPECT_EQ(name, "Bremmel CEF");
}

TEST_F(CAppBundleInfoMacTest, ATypeOutsideTheTableLeavesTheOutputAlone)
{
    CAppBundleInfoMac info;
    std::string out = "kept";
    // The value 9 has no entry, so nothing is written. The AppPath call that follows shows that
    // the same method does replace "kept" for a known type, here with the default because the
    // dictionary is empty.
    info.getFromInfoDictByType(static_cast<CAppBundleInfoMac::InfoDictValueType>(9), out);
    EXPECT_EQ(out, "kept");
    info.getFromInfoDictByType(CAppBundleInfoMac::AppPath, out);
    EXPECT_EQ(out, "/app");
}
