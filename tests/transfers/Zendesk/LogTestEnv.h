#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace bremmel_test
{

// The library log goes into a private folder at trace level, so a test sees every line it caused.
class LoggedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(
            std::wstring(m_logDir.path().begin(), m_logDir.path().end()));
        bm_transfers::CLogger::getInstance()->setVerbose(true);
    }
    void TearDown() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return readFile(m_logDir.file("bm_transfers.log")); }
    bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }

    TempDir m_logDir;
};

} // namespace bremmel_test
