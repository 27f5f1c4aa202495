#pragma once

#include <string>

namespace bremmel
{

// What the application bundle says about the application: its version and names, the web
// application's address and path, the REST end point and the update feed. Each getter fills `out`;
// a key the bundle lacks (or holds as anything but text) gives the built-in default.
class IAppBundleInfo
{
public:
    virtual ~IAppBundleInfo() = default;

    virtual void getAppVersion(std::string& out) const = 0;
    virtual void getAppName(std::string& out) const = 0;
    // The bundle's own name; `out` is left as it is when the bundle has none.
    virtual void getBundleName(std::string& out) const = 0;
    virtual void getAppBaseUrl(std::string& out) const = 0;
    virtual void getAppPath(std::string& out) const = 0;
    virtual void getCompanyName(std::string& out) const = 0;
    virtual void getAppcastUrl(std::string& out) const = 0;
    virtual void getRestEndPointUrl(std::string& out) const = 0;

    // The reader of the running application's bundle; the caller owns it.
    static IAppBundleInfo* create();
};

} // namespace bremmel
