#include "shims/macos/SystemVersion.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace macos_shim
{

bool systemVersion(int& major, int& minor, int& patch)
{
    major = minor = patch = 0;
    utsname name{};
    if (uname(&name) != 0)
        return false;
    int* parts[] = {&major, &minor, &patch};
    const char* p = name.release;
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

} // namespace macos_shim
