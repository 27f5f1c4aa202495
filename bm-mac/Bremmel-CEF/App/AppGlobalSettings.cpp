/*
 * Answers where the application's files are and which values it runs with. File paths are built
 * from the application files folder, and page paths from the executable's location. The base URL,
 * application path and REST address come from the given settings first and from the bundle
 * information second. Switches such as trace logging depend only on whether their key is present.
 * Most getters write to an out parameter, and a missing bundle object is tolerated throughout.
 */
#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"

#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"
#include "bm-mac/Bremmel-CEF/App/Paths.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

#include <Poco/Path.h>

namespace bremmel
{

namespace
{

// The default source of the system version, used when the constructor is given none. It reports
// false when there is no configuration object, which getUserAgent turns into an empty version.
bool osVersionFromConfig(char* buffer, int& length)
{
    const bm_transfers::CBmTransfersGlobalConfig* config = bm_transfers::CBmTransfersGlobalConfig::getInstance();
    if (!config)
        return false;
    return config->getOsVersionString(buffer, length);
}

} // namespace

// An empty osVersion is replaced by the default, so m_osVersion can be called without a check.
// Tests or other callers can pass their own source.
AppGlobalSettings::AppGlobalSettings(const Poco::SharedPtr<IAppBundleInfo>& bundleInfo,
                                     const std::string& executablePath, const Settings& settings,
                                     OsVersionSource osVersion)
    : m_bundleInfo(bundleInfo), m_executablePath(executablePath), m_settings(settings),
      m_osVersion(osVersion ? std::move(osVersion) : OsVersionSource(osVersionFromConfig))
{}

std::string AppGlobalSettings::inAppFilesFolder(const char* name) const
{
    // The folder already ends in "/"; the second one is harmless and kept as the names were always
    // written.
    return paths::getAppFilesPath() + "/" + name;
}

void AppGlobalSettings::getAppFilesPath(std::string& out) const
{
    out = paths::getAppFilesPath();
}

void AppGlobalSettings::getBrowserCachePath(std::string& out) const
{
    out = inAppFilesFolder("Cache");
}

void AppGlobalSettings::getBrowserLogPath(std::string& out) const
{
    out = inAppFilesFolder("cef_browser.log");
}

void AppGlobalSettings::getAppLogPath(std::string& out) const
{
    out = inAppFilesFolder("bm_app.log");
}

void AppGlobalSettings::getSettingsFilePath(std::string& out) const
{
    out = inAppFilesFolder("bm_settings.json");
}

void AppGlobalSettings::getResourcesDirPath(std::string& out) const
{
    Poco::Path resources(m_executablePath);
    // The added slash makes the last part a folder, and resolving a relative path drops the
    // executable's file name. If the relative path were "../Resources", "/A/MacOS/app" would
    // become "/A/Resources/". An absolute path would replace the executable's path altogether.
    resources.resolve(Poco::Path(paths::getResourceDirPath() + "/"));
    out = resources.toString();
}

void AppGlobalSettings::getInitialHtmlPath(std::string& out) const
{
    std::string folder;
    getResourcesDirPath(folder);
    // The folder ends in a slash and has no file name yet, so setFileName adds one instead of
    // replacing a folder name.
    out = Poco::Path(folder).setFileName("loading.html").toString();
}

void AppGlobalSettings::getErrorHtmlPath(std::string& out) const
{
    std::string folder;
    getResourcesDirPath(folder);
    out = Poco::Path(folder).setFileName("error.html").toString();
}

void AppGlobalSettings::getExecutablePath(std::string& out) const
{
    out = m_executablePath;
}

// Builds "name/version (os)", for example "App/1.2 (macOS 14)". Parts that are unavailable stay
// empty while the punctuation remains, so with nothing known the result is "/ ()".
void AppGlobalSettings::getUserAgent(std::string& out) const
{
    std::string name;
    std::string version;
    if (m_bundleInfo)
    {
        m_bundleInfo->getAppName(name);
        m_bundleInfo->getAppVersion(version);
    }
    // The buffer starts zeroed, and length tells the source how many bytes it may use.
    char buffer[512] = {};
    int length = sizeof(buffer);
    const std::string os = m_osVersion(buffer, length) ? std::string(buffer) : std::string();
    out = name + "/" + version + " (" + os + ")";
}

// An entry in the settings wins by being present, even when its value is empty. With neither an
// entry nor a bundle, out is left untouched, so callers should pass in a string that already holds
// the fallback they want.
void AppGlobalSettings::overriddenOrBundle(SettingType type, void (IAppBundleInfo::*fromBundle)(std::string&) const,
                                           std::string& out) const
{
    const auto given = m_settings.find(type);
    if (given != m_settings.end())
        out = given->second;
    else if (m_bundleInfo)
        (m_bundleInfo.get()->*fromBundle)(out);
}

void AppGlobalSettings::getAppBaseUrl(std::string& out) const
{
    overriddenOrBundle(AppBaseUrl, &IAppBundleInfo::getAppBaseUrl, out);
}

void AppGlobalSettings::getAppPath(std::string& out) const
{
    overriddenOrBundle(AppPath, &IAppBundleInfo::getAppPath, out);
}

void AppGlobalSettings::getRestEndPointUrl(std::string& out) const
{
    overriddenOrBundle(RestEndPointUrl, &IAppBundleInfo::getRestEndPointUrl, out);
}

Poco::SharedPtr<IAppBundleInfo> AppGlobalSettings::getBundleInfo() const
{
    return m_bundleInfo;
}

std::string AppGlobalSettings::getAppVersion() const
{
    std::string version;
    if (m_bundleInfo)
        m_bundleInfo->getAppVersion(version);
    return version;
}

// Enabled unless the disabling key is present; the proxy check works the same way, while trace
// logging is off until its key is given.
bool AppGlobalSettings::autoupdatesEnabled() const
{
    return !isAdditionalSettingSet(DisableAutoupdate);
}

bool AppGlobalSettings::proxyCheckEnabled() const
{
    return !isAdditionalSettingSet(DisableProxyCheck);
}

bool AppGlobalSettings::isTraceLoggingEnabled() const
{
    return isAdditionalSettingSet(EnableTraceLogging);
}

bool AppGlobalSettings::isAdditionalSettingSet(SettingType type) const
{
    // Only the key counts. A switch stored with the value "false" or an empty string is still set.
    return m_settings.count(type) != 0;
}

} // namespace bremmel
