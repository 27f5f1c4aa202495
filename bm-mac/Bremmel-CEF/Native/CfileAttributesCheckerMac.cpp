/*
 * Asks Launch Services for an item's flags and answers from the invisible bit.
 */
#include "bm-mac/Bremmel-CEF/Native/CfileAttributesCheckerMac.h"

#include "shims/macos/Workspace.h"

namespace bremmel
{

IFileAttributesChecker* IFileAttributesChecker::create()
{
    return new CfileAttributesCheckerMac;
}

bool CfileAttributesCheckerMac::isHidden(const std::string& path, bool isDirectory)
{
    unsigned flags = 0;
    // A nonzero status means the query failed, so the item counts as visible.
    if (macos_shim::copyItemInfoForPath(path, isDirectory, macos_shim::kLSRequestAllFlags, flags) != 0)
        return false;
    return (flags & macos_shim::kLSItemInfoIsInvisible) != 0;
}

} // namespace bremmel
