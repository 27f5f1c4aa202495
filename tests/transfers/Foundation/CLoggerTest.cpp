#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>

using namespace bm_transfers;

namespace
{

class CLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(std::wstring(m_dir.path().begin(), m_dir.path().end()) +
                                                                 L"/app files");
    }
    void TearDown() override
    {
        CLogger::uninitialize();
        CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return bremmel_test::readFile(m_dir.path() + "/app files/bm_transfers.log"); }

    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(CLoggerTest, WritesOneLineInTheFixedPatternIntoTheAppFolder)
{
    BM_LOG_INFO("hello " << 42);
    const std::string text = logText();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d{2}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] \[\d+ [^\]]*\] \[Information\] hello 42\n)")))
        << text;
}

TEST_F(CLoggerTest, LevelsFollowTheVerboseSetting)
{
    BM_LOG_DEBUG("dropped at start");
    CLogger::getInstance()->setVerbose(false);
    BM_LOG_DEBUG("debug kept");
    BM_LOG_TRACE("trace dropped");
    CLogger::getInstance()->setVerbose(true);
    BM_LOG_TRACE("trace kept");
    CLogger::uninitialize();
    BM_LOG_DEBUG("dropped after re-creation");

    const std::string text = logText();
    EXPECT_EQ(text.find("dropped"), std::string::npos) << text;
    EXPECT_NE(text.find("debug kept"), std::string::npos);
    EXPECT_NE(text.find("trace kept"), std::string::npos);
}
