/*
 * Answers questions about the application from the main bundle's information dictionary, with
 * built-in defaults. Most getters pass a value type to getFromInfoDictByType, which finds the key
 * and default in the table and leaves the read to getFromInfoDictByKey. The application name is a
 * constant, and the bundle name is read directly, with no default.
 */
#include "bm-mac/Bremmel-CEF/Native/CAppBundleInfoMac.h"

#include "shims/macos/BundleInfo.h"

#include <map>
#include <utility>

// Settings of the deployment; a build for another service passes its own.
#ifndef BREMMEL_SERVICE_ROOT_URL
#define BREMMEL_SERVICE_ROOT_URL "https://www.bremmel.com"
#endif
#ifndef BREMMEL_UPDATE_FEED_URL
#define BREMMEL_UPDATE_FEED_URL "https://www.bremmel.com/desktop/appcast.xml"
#endif

namespace bremmel
{

namespace
{

using KeyTable = std::map<CAppBundleInfoMac::InfoDictValueType, std::pair<const char*, std::string>>;

const KeyTable& keyTable()
{
    // Built on the first call and only read afterwards. Each row pairs a dictionary key with its
    // default: in a bundle without CFBundleShortVersionString, getAppVersion answers 1.0.0.
    static const KeyTable table = {
        {CAppBundleInfoMac::AppcastUrl, {"UpdateFeedUrl", BREMMEL_UPDATE_FEED_URL}},
        {CAppBundleInfoMac::CompanyName, {"CompanyName", "Tarnwell Pty Ltd."}},
        {CAppBundleInfoMac::AppPath, {"AppPath", "/app"}},
        {CAppBundleInfoMac::AppBaseUrl, {"AppBaseUrl", BREMMEL_SERVICE_ROOT_URL}},
        {CAppBundleInfoMac::AppVersion, {"CFBundleShortVersionString", "1.0.0"}},
        {CAppBundleInfoMac::RestEndPointUrl, {"RestEndpointUrl", BREMMEL_SERVICE_ROOT_URL}},
    };
    return table;
}

} // namespace

IAppBundleInfo* IAppBundleInfo::create()
{
    return new CAppBundleInfoMac;
}

void CAppBundleInfoMac::getAppVersion(std::string& out) const
{
    getFromInfoDictByType(AppVersion, out);
}

void CAppBundleInfoMac::getAppName(std::string& out) const
{
    out = "Bremmel";
}

// Unlike the getters that use the table, this leaves `out` untouched when CFBundleName is missing
// or not text, so a caller should set `out` beforehand.
void CAppBundleInfoMac::getBundleName(std::string& out) const
{
    macos_shim::BundleInfoValue value;
    if (macos_shim::mainBundleInfoValue("CFBundleName", value) &&
        value.type == macos_shim::BundleInfoValue::Type::String)
        out = value.text;
}

void CAppBundleInfoMac::getAppBaseUrl(std::string& out) const
{
    getFromInfoDictByType(AppBaseUrl, out);
}

void CAppBundleInfoMac::getAppPath(std::string& out) const
{
    getFromInfoDictByType(AppPath, out);
}

void CAppBundleInfoMac::getCompanyName(std::string& out) const
{
    getFromInfoDictByType(CompanyName, out);
}

void CAppBundleInfoMac::getAppcastUrl(std::string& out) const
{
    getFromInfoDictByType(AppcastUrl, out);
}

void CAppBundleInfoMac::getRestEndPointUrl(std::string& out) const
{
    getFromInfoDictByType(RestEndPointUrl, out);
}

void CAppBundleInfoMac::getFromInfoDictByType(InfoDictValueType type, std::string& out) const
{
    const KeyTable& table = keyTable();
    const auto found = table.find(type);
    // An enum value added without a table row ends here.
    if (found == table.end())
        return;
    getFromInfoDictByKey(found->second.first, found->second.second, out);
}

void CAppBundleInfoMac::getFromInfoDictByKey(const char* key, const std::string& defaultValue, std::string& out) const
{
    // The answer always comes from the dictionary or the default, never from what `out` held: a
    // caller that reuses a string gets this key's value, not the previous one.
    std::string value;
    macos_shim::BundleInfoValue entry;
    // The key is tested first, so a null one goes straight to the default. The type test makes an
    // entry that is not text count as absent.
    if (key && macos_shim::mainBundleInfoValue(key, entry) && entry.type == macos_shim::BundleInfoValue::Type::String)
        value = entry.text;
    // Emptiness decides, so a key present with empty text also gets the default; a bundle cannot
    // blank a value this way.
    out = value.empty() ? defaultValue : value;
}

} // namespace bremmel
