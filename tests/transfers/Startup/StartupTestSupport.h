/*
 * Gives each test its own temporary application folder and reads back the log written there. The
 * logger is shut down before each change of that folder, in both set-up and tear-down, so no
 * logger opened for one path is kept on for another.
 */
#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace startup_test
{

// A temp folder as the application files folder, with the library's log in it.
class LoggedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(appFolderWide());
    }
    void TearDown() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string appFolder() const { return m_dir.path() + "/app"; }
    std::wstring appFolderWide() const
    {
        const std::string folder = appFolder();
        // Widens byte by byte, which is right for ASCII paths only.
        return std::wstring(folder.begin(), folder.end());
    }
    std::string logText() const { return bremmel_test::readFile(appFolder() + "/bm_transfers.log"); }

    bremmel_test::TempDir m_dir;
};

} // namespace startup_test
