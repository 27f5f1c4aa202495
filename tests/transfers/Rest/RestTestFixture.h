#pragma once

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "tests/support/FakeServiceFixture.h"
#include "tests/support/TempDir.h"

#include <string>

namespace bremmel_test
{

// The service double as the library's REST end point, and the library log in a temp folder with
// every level written, so tests can read what was logged.
class RestTestFixture : public FakeServiceFixture
{
protected:
    void SetUp() override
    {
        FakeServiceFixture::SetUp();
        bm_transfers::CLogger::uninitialize();
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        m_oldUrl = config->getRestEndPointUrl();
        config->setAppFilesPath(std::wstring(m_logDir.path().begin(), m_logDir.path().end()));
        config->setRestEndPointUrl(baseUrl());
        bm_transfers::CLogger::getInstance();
        config->setVerboseLogging(true);
    }
    void TearDown() override
    {
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        config->setRestEndPointUrl(m_oldUrl);
        bm_transfers::CLogger::uninitialize();
        config->setAppFilesPath(L"");
        FakeServiceFixture::TearDown();
    }
    std::string logText() const { return readFile(m_logDir.path() + "/bm_transfers.log"); }
    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

private:
    TempDir m_logDir;
    std::string m_oldUrl;
};

} // namespace bremmel_test
