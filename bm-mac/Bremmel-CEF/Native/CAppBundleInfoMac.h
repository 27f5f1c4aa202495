#pragma once

#include "bm-mac/Bremmel-CEF/App/IAppBundleInfo.h"

namespace bremmel
{

// Reads the main bundle's information dictionary. Text values reach callers as UTF-8.
class CAppBundleInfoMac : public IAppBundleInfo
{
public:
    // The values the information keys hold, as the key table knows them.
    enum InfoDictValueType : int
    {
        AppcastUrl = 0,
        CompanyName = 1,
        AppPath = 2,
        AppBaseUrl = 3,
        AppVersion = 4,
        RestEndPointUrl = 5
    };

    CAppBundleInfoMac() = default;

    void getAppVersion(std::string& out) const override;
    void getAppName(std::string& out) const override;
    void getBundleName(std::string& out) const override;
    void getAppBaseUrl(std::string& out) const override;
    void getAppPath(std::string& out) const override;
    void getCompanyName(std::string& out) const override;
    void getAppcastUrl(std::string& out) const override;
    void getRestEndPointUrl(std::string& out) const override;

    // Looks the type up in the key table and reads its key; a type not in the table leaves `out`
    // as it is.
    void getFromInfoDictByType(InfoDictValueType type, std::string& out) const;
    // The key's text value, or `defaultValue` when the key is missing, not text or empty.
    void getFromInfoDictByKey(const char* key, const std::string& defaultValue, std::string& out) const;
};

} // namespace bremmel
