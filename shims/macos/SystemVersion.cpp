/*
 * Answers the version from an override when one is set, otherwise from the release string uname
 * reports. The comparison uses the same lookup, so an override steers it too.
 */
#include "shims/macos/SystemVersion.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>

namespace macos_shim
{

namespace
{

struct Override
{
    std::mutex mutex;
    bool set = false;
    int major = 0;
    int minor = 0;
    int patch = 0;
};

Override& versionOverride()
{
    static Override* const instance = new Override;
    return *instance;
}

} // namespace

bool systemVersion(int& major, int& minor, int& patch)
{
    {
        Override& o = versionOverride();
        std::lock_guard<std::mutex> lock(o.mutex);
        if (o.set)
        {
            major = o.major;
            minor = o.minor;
            patch = o.patch;
            return true;
        }
    }
    // Zeroed before uname is asked, so a failure or a short release string leaves 0 in the rest.
    major = minor = patch = 0;
    utsname name{};
    if (uname(&name) != 0)
        return false;
    int* parts[] = {&major, &minor, &patch};
    const char* p = name.release;
    // With "5.10-rc1", 5 stops at the dot and 10 at the dash, which ends the loop with patch still
    // 0.
    for (int* part : parts)
    {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        if (end == p)
            break;
        *part = static_cast<int>(value);
        if (*end != '.')
            break;
        p = end + 1;
    }
    return true;
}

bool isSystemVersionAtLeast(int major, int minor)
{
    int haveMajor = 0;
    int haveMinor = 0;
    int havePatch = 0;
    systemVersion(haveMajor, haveMinor, havePatch);
    // The minor counts only when the majors are equal: 11.0 satisfies 10.15, but 10.14 does not.
    return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

void setSystemVersion(int major, int minor, int patch)
{
    Override& o = versionOverride();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.set = true;
    o.major = major;
    o.minor = minor;
    o.patch = patch;
}

void clearSystemVersion()
{
    Override& o = versionOverride();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.set = false;
}

} // namespace macos_shim
