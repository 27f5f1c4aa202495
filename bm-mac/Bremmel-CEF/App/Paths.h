#pragma once

#include <string>

namespace bremmel
{
namespace paths
{

// The user's home folder: $HOME, or, when that is unset or empty, the home folder of the current
// user's password-database entry; empty when neither is known.
std::string getHomeDirectoryPath();
// The application files folder, the home folder followed by "/Library/Application Support/Bremmel CEF/"
// (it ends in "/"); empty when the home folder is unknown.
std::string getAppFilesPath();
// The resources folder relative to the executable's folder: "../Resources".
std::string getResourceDirPath();

} // namespace paths

// The user's home folder, as paths::getHomeDirectoryPath finds it.
class UserInfo
{
public:
    static std::string getHomeDirectoryPath();
};

} // namespace bremmel
