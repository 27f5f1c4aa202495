#pragma once

#include <Poco/SharedPtr.h>

struct CefBrowserSettings;
struct CefSettings;

namespace bremmel
{

class AppGlobalSettings;

// Fills the browser framework's records from the application's settings: the global settings before
// the framework starts, and the settings of the main browser.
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

private:
    Poco::SharedPtr<AppGlobalSettings> m_settings;
};

} // namespace bremmel
