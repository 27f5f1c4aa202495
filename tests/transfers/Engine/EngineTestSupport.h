#pragma once

#include "bm-transfers/Engine/IEngineClock.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace bremmel_engine_test
{

// Clocks that move only when the test moves them; safe to read from any thread.
class FakeEngineClock : public bm_transfers::IEngineClock
{
public:
    // Arbitrary, far from 0, and the wall clock far from the monotonic one, so a mix-up shows.
    FakeEngineClock() : m_monotonic(5000000000ULL), m_wall(1700000000000000ULL) {}

    std::uint64_t monotonicMicroseconds() const override { return m_monotonic.load(); }
    std::uint64_t wallMicroseconds() const override { return m_wall.load(); }

    // Time passes: both clocks move on.
    void advanceMs(std::uint64_t ms)
    {
        m_monotonic += ms * 1000;
        m_wall += ms * 1000;
    }
    void advanceSeconds(std::uint64_t seconds) { advanceMs(seconds * 1000); }
    // The system time is set, forward or back; the monotonic clock does not notice.
    void shiftWallSeconds(std::int64_t seconds) { m_wall += static_cast<std::uint64_t>(seconds * 1000000); }
    std::uint64_t wallMs() const { return m_wall.load() / 1000; }

private:
    std::atomic<std::uint64_t> m_monotonic;
    std::atomic<std::uint64_t> m_wall;
};

// The library log of the test in a temp folder, every level written, so a test can read what was logged.
class EngineLogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bm_transfers::CLogger::uninitialize();
        auto* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
        config->setAppFilesPath(std::wstring(m_logDir.path().begin(), m_logDir.path().end()));
        bm_transfers::CLogger::getInstance();
        config->setVerboseLogging(true);
    }
    void TearDown() override
    {
        bm_transfers::CLogger::uninitialize();
        bm_transfers::CBmTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    }
    std::string logText() const { return bremmel_test::readFile(m_logDir.path() + "/bm_transfers.log"); }
    bool logged(const std::string& text) const { return logText().find(text) != std::string::npos; }

private:
    bremmel_test::TempDir m_logDir;
};

} // namespace bremmel_engine_test
