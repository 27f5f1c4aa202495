#pragma once

#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"

#include <Poco/SharedPtr.h>

struct CefBrowserSettings;
struct CefSettings;
struct CefWindowInfo;

namespace bremmel
{

class AppGlobalSettings;

// Fills the browser framework's records from the application's settings: the global settings before
// the framework starts, and the settings and window of the main browser.
class CefConfigurator
{
public:
    explicit CefConfigurator(Poco::SharedPtr<AppGlobalSettings>& settings);

    // Cookies kept across runs, cache and log in the application files folder, verbose framework logs
    // with trace logging, the application's user agent, the message loop on the main thread, and
    // certificate errors never ignored. An empty path keeps the framework's default for it.
    void adjustGlobalSettings(CefSettings& settings);
    // Scripts, local storage and databases on.
    static void adjustBrowserSettings(CefBrowserSettings& settings);
    // A visible top-level window of the framework's own at the saved place and size, named
    // "Bremmel". The maximised state is not applied here.
    static void adjustWindowSettings(CefWindowInfo& info, const LocalSettings::WindowSettings& window);

private:
    Poco::SharedPtr<AppGlobalSettings> m_settings;
};

} // namespace bremmel
