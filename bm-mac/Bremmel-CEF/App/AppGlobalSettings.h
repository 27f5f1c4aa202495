#pragma once

#include <Poco/SharedPtr.h>

#include <functional>
#include <map>
#include <string>

namespace bremmel
{

class IAppBundleInfo;

// The application's read-only settings: the bundle's information, overridden by the command line,
// and every path the application uses. Built once at start and never changed; it holds no lock.
class AppGlobalSettings
{
public:
    // Command-line settings. The first three count by their value (an empty one too), the others by
    // their presence alone.
    enum SettingType : int
    {
        AppBaseUrl = 0,        // "--app-url"
        AppPath = 1,           // "--rest-path"
        RestEndPointUrl = 2,   // "--rest-endpoint-url"
        DisableAutoupdate = 3, // "--disable-autoupdate"
        DisableProxyCheck = 4, // "--disable-proxy-check"
        EnableTraceLogging = 5 // "--enable-trace-logging"
    };
    using Settings = std::map<SettingType, std::string>;

    // Fills a buffer of `length` bytes with the operating system's text and its terminating zero when
    // it fits, answers whether it did, and sets `length` to the text's length (the transfer library's
    // global configuration by default).
    using OsVersionSource = std::function<bool(char* buffer, int& length)>;

    AppGlobalSettings(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo, const std::string& executablePath,
                      const Settings& settings, OsVersionSource osVersion = OsVersionSource());

    void getAppFilesPath(std::string& out) const;
    void getBrowserCachePath(std::string& out) const;
    void getBrowserLogPath(std::string& out) const;
    void getAppLogPath(std::string& out) const;
    void getSettingsFilePath(std::string& out) const;
    // The bundle's resources folder beside the executable's folder, ending in "/".
    void getResourcesDirPath(std::string& out) const;
    void getInitialHtmlPath(std::string& out) const;
    void getErrorHtmlPath(std::string& out) const;
    void getExecutablePath(std::string& out) const;

    // "Bremmel/<version> (<operating system>)"; the brackets stay empty when the system's text is
    // unavailable or longer than 511 characters.
    void getUserAgent(std::string& out) const;
    void getAppBaseUrl(std::string& out) const;
    void getAppPath(std::string& out) const;
    void getRestEndPointUrl(std::string& out) const;
    Poco::SharedPtr<IAppBundleInfo> getBundleInfo() const;
    std::string getAppVersion() const;

    bool autoupdatesEnabled() const;
    bool proxyCheckEnabled() const;
    bool isTraceLoggingEnabled() const;
    bool isAdditionalSettingSet(SettingType type) const;

private:
    // The command line's value of `type` when it was given, else what `fromBundle` answers.
    void overriddenOrBundle(SettingType type, void (IAppBundleInfo::*fromBundle)(std::string&) const,
                            std::string& out) const;
    std::string inAppFilesFolder(const char* name) const;

    Poco::SharedPtr<IAppBundleInfo> m_bundleInfo;
    std::string m_executablePath;
    Settings m_settings;
    OsVersionSource m_osVersion;
};

} // namespace bremmel
