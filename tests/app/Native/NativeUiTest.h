#pragma once

#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"

#include "shims/macos/Application.h"
#include "shims/macos/DockTile.h"
#include "shims/macos/OpenPanel.h"
#include "shims/macos/RunLoop.h"
#include "shims/macos/ShimLog.h"
#include "shims/macos/UserNotification.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace bremmel_test
{

// Native UI tests run on the main thread, as the application does. What the user does inside a
// modal loop is posted beforehand and runs inside it; a loop nobody ends gives up after a generous
// limit (its answer then tells the test it was never stopped). Scripts, records and the Dock tile
// start empty; the shim's log lines are kept, and the application log (at trace level) goes to a
// file of the test's own, for the test to read.
class NativeUiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({m_logDir.file("bm_app.log")});
        bremmel::CBremmelLogger::getInstance()->setVerbose(true);
        macos_shim::Application::shared().setModalTimeLimit(std::chrono::seconds(30));
        macos_shim::Application::shared().dockTile().reset();
        macos_shim::OpenPanel::clearScript();
        macos_shim::user_notification::clearScript();
        m_previousSink = macos_shim::setShimLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        });
        macos_shim::RunLoop::main()->addSource(m_user);
    }

    void TearDown() override
    {
        macos_shim::RunLoop::main()->removeSource(m_user);
        // Closes that CloseDialog posted and nothing ran yet.
        macos_shim::RunLoop::main()->runPending();
        macos_shim::setShimLogSink(m_previousSink);
        macos_shim::Application::shared().setModalTimeLimit(std::chrono::milliseconds(0));
        bremmel::CBremmelLogger::uninitialize();
    }

    // The application log so far.
    std::string appLog() const { return readFile(m_logDir.file("bm_app.log")); }

    // What the user does next, run by the main loop (inside a modal loop when one runs then).
    void user(std::function<void()> action) { m_user.signal(std::move(action)); }

    static long lastModalResponse() { return macos_shim::Application::shared().lastModalResponse(); }

    std::vector<std::string> shimLog()
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }

private:
    TempDir m_logDir;
    macos_shim::RunLoopSource m_user;
    std::function<void(const std::string&)> m_previousSink;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

} // namespace bremmel_test
