/*
 * Builds the result from two separate access() probes, so a path that is missing or closed to the
 * process gives 0 rather than an error.
 */
#include "bm-mac/Bremmel-CEF/Native/CFilePermissionsRetrieverMac.h"

#include <unistd.h>

namespace bremmel
{

IFilePermissionsRetriever* IFilePermissionsRetriever::create()
{
    return new CFilePermissionsRetrieverMac;
}

int CFilePermissionsRetrieverMac::getPermissions(const std::string& path)
{
    int permissions = 0;
    if (access(path.c_str(), R_OK) == 0)
        permissions |= Read;
    if (access(path.c_str(), W_OK) == 0)
        permissions |= Write;
    return permissions;
}

} // namespace bremmel
