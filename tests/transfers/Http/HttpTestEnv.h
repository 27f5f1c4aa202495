#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlHandlesCache.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace bremmel_test
{

// The library log goes into a private folder at trace level, libcurl is initialised and no proxy is
// looked up, so that a test sees every line its exchange logged and talks straight to 127.0.0.1.
class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(
            std::wstring(m_dir.path().begin(), m_dir.path().end()));
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setProxyServerCheckEnabled(false);
        bm_transfers::CLogger::getInstance()->setVerbose(true);
        ASSERT_TRUE(bm_transfers::CSingleton<bm_transfers::CCurlInitializer>::getInstance()->initialize());
        // Handles that earlier tests of this process left for reuse would change which connections
        // are new; every test starts with none.
        bm_transfers::CSingleton<bm_transfers::CCurlHandlesCache>::getInstance()->dropAllHandles();
    }
    void TearDown() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return readFile(m_dir.file("bm_transfers.log")); }

    TempDir m_dir;
};

} // namespace bremmel_test
