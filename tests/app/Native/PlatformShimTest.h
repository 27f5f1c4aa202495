#pragma once

#include "shims/macos/BundleInfo.h"
#include "shims/macos/CrashReporting.h"
#include "shims/macos/InternetPasswords.h"
#include "shims/macos/ServicesProvider.h"
#include "shims/macos/SystemLog.h"
#include "shims/macos/SystemVersion.h"
#include "shims/macos/UserNotificationCenter.h"
#include "shims/macos/UserNotificationCenterLegacy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bremmel_test
{

// Tests of the platform start-up and notification classes: every stand-in they reach starts empty
// and is emptied again (the notification centre's system threads joined first), and the system log
// is kept for the test to read.
class PlatformShimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetShims();
        m_previousSink = macos_shim::setSystemLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_systemLog.push_back(line);
            m_systemLogThreads.push_back(std::this_thread::get_id());
        });
    }

    void TearDown() override
    {
        resetShims();
        macos_shim::setSystemLogSink(m_previousSink);
    }

    std::vector<std::string> systemLog()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_systemLog;
    }

    bool systemLogHas(const std::string& line)
    {
        const std::vector<std::string> lines = systemLog();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The thread that logged the first such line; a default id when none did.
    std::thread::id systemLogThread(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        for (std::size_t i = 0; i < m_systemLog.size(); ++i)
        {
            if (m_systemLog[i] == line)
                return m_systemLogThreads[i];
        }
        return std::thread::id();
    }

private:
    static void resetShims()
    {
        macos_shim::user_notifications::reset();
        macos_shim::legacy_user_notifications::reset();
        macos_shim::crash_reporting::reset();
        macos_shim::services::reset();
        macos_shim::internet_passwords::reset();
        macos_shim::clearSystemVersion();
        macos_shim::clearMainBundleInfo();
    }

    std::function<void(const std::string&)> m_previousSink;
    std::mutex m_logMutex;
    std::vector<std::string> m_systemLog;
    std::vector<std::thread::id> m_systemLogThreads;
};

} // namespace bremmel_test
