/*
 * Builds the version texts, each replacing what the caller's string held.
 */
#include "Porting/Version.h"

#include "shims/macos/SystemVersion.h"

#include <sstream>

namespace bm_transfers
{
namespace version
{

void getSelfVersion(std::string& version)
{
    version = "1.0.0";
}

void getOsVersion(std::string& version)
{
    // Zeroed so that the text is defined even for a number the call leaves unset.
    int major = 0;
    int minor = 0;
    int patch = 0;
    macos_shim::systemVersion(major, minor, patch);
    std::ostringstream text;
    text << "Mac OS X " << major << "." << minor << "." << patch;
    // 14, 2 and 1 give "Mac OS X 14.2.1".
    version = text.str();
}

void getOsVersionShort(std::string& version)
{
    getOsVersion(version);
}

} // namespace version
} // namespace bm_transfers
