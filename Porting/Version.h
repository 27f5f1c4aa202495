#pragma once

#include <string>

namespace bm_transfers
{
namespace version
{

// The platform library's own version, "1.0.0".
void getSelfVersion(std::string& version);
// "Mac OS X " followed by the system's major.minor.patch version.
void getOsVersion(std::string& version);
// The same text as getOsVersion.
void getOsVersionShort(std::string& version);

} // namespace version
} // namespace bm_transfers
