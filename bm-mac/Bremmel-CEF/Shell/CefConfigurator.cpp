#include "bm-mac/Bremmel-CEF/Shell/CefConfigurator.h"

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "shims/cef/CefTypes.h"

#include <cstdint>
#include <string>

namespace bremmel
{

CefConfigurator::CefConfigurator(Poco::SharedPtr<AppGlobalSettings>& settings) : m_settings(settings) {}

void CefConfigurator::adjustGlobalSettings(CefSettings& settings)
{
    settings.persist_session_cookies = 1;

    std::string cachePath;
    m_settings->getBrowserCachePath(cachePath);
    BM_APP_LOG_TRACE("Setting browser cache path to " << cachePath);
    if (!cachePath.empty())
        settings.cache_path = cachePath;

    std::string logPath;
    m_settings->getBrowserLogPath(logPath);
    BM_APP_LOG_TRACE("Setting log file path to " << logPath);
    if (!logPath.empty())
        settings.log_file = logPath;

    settings.log_severity = m_settings->isTraceLoggingEnabled() ? LOGSEVERITY_VERBOSE : LOGSEVERITY_INFO;

    std::string userAgent;
    m_settings->getUserAgent(userAgent);
    BM_APP_LOG_INFO("Setting user agent to " << userAgent);
    if (!userAgent.empty())
        settings.user_agent = userAgent;

    // The framework's UI thread is the main thread, driven by CefRunMessageLoop.
    settings.multi_threaded_message_loop = 0;
    settings.external_message_pump = 0;
    // The client overrides no certificate error, so a page with a bad certificate does not load.
    settings.ignore_certificate_errors = 0;
}

void CefConfigurator::adjustBrowserSettings(CefBrowserSettings& settings)
{
    settings.javascript = STATE_ENABLED;
    settings.local_storage = STATE_ENABLED;
    settings.databases = STATE_ENABLED;
}

void CefConfigurator::adjustWindowSettings(CefWindowInfo& info, const LocalSettings::WindowSettings& window)
{
    // The framework's record has 32-bit fields; the saved values were checked when they were read.
    info.x = static_cast<std::int32_t>(window.left);
    info.y = static_cast<std::int32_t>(window.top);
    info.width = static_cast<std::int32_t>(window.width);
    info.height = static_cast<std::int32_t>(window.height);
    info.hidden = 0;
    info.parent_view = nullptr;
    info.window_name = "Bremmel";
}

} // namespace bremmel
