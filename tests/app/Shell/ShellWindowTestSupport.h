#pragma once

#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/Shell/IApplicationMenuCallback.h"
#include "shims/cef/CefViews.h"
#include "tests/support/CefTestSupport.h"
#include "tests/support/TempDir.h"

#include <Poco/Any.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace shell_test
{

// Writes down each menu command with its data: "6 true", "0" (no data).
class RecordingMenuCallback : public bremmel::IApplicationMenuCallback
{
public:
    std::vector<std::string> commands;
    bool throwOnCommand = false;

    void onMenuItemSelected(bremmel::app_menu_item_types item, const Poco::Any& data) override
    {
        std::string entry = std::to_string(static_cast<int>(item));
        if (!data.empty())
            entry += Poco::AnyCast<bool>(data) ? " true" : " false";
        commands.push_back(entry);
        if (throwOnCommand)
            throw std::runtime_error("command refused");
    }
};

// A window and its views for the engine-drawn path, with the application log in a folder of its own
// (every level, trace included). Windows still open are closed at the end.
class ShellWindowTest : public cef_test::CefTest
{
protected:
    void SetUp() override
    {
        bremmel::CBremmelLogger::uninitialize();
        bremmel::CBremmelLogger::getInstance()->configure({m_logDir.file("bm_app.log")});
        bremmel::CBremmelLogger::getInstance()->setVerbose(true);
    }
    void TearDown() override
    {
        EXPECT_TRUE(cef_shim::ViewsDriver::closeAllWindows());
        cef_test::CefTest::TearDown();
        bremmel::CBremmelLogger::uninitialize();
    }

    // How many lines of the log end in `text` at that level ("Information", "Warning", "Trace", ...).
    std::size_t logLines(const std::string& level, const std::string& text) const
    {
        const std::string log = bremmel_test::readFile(m_logDir.file("bm_app.log"));
        const std::string needle = "[" + level + "] " + text + "\n";
        std::size_t count = 0;
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    // The middle of a view on the screen.
    static CefPoint centreOf(CefRefPtr<CefView> view)
    {
        const CefRect bounds = view->GetBoundsInScreen();
        return CefPoint(bounds.x + bounds.width / 2, bounds.y + bounds.height / 2);
    }

    bremmel_test::TempDir m_logDir;
};

} // namespace shell_test
