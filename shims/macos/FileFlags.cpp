/*
 * Answers whether stat can reach the path, and changes nothing.
 */
#include "shims/macos/FileFlags.h"

#include <sys/stat.h>

namespace macos_shim
{

int setUserHiddenFlag(const char* path)
{
    struct stat info
    {
    };
    return stat(path, &info);
}

} // namespace macos_shim
