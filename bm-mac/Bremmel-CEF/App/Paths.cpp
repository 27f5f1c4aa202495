/*
 * Finds the home folder and builds the application's paths on it, passing an unknown home on as an
 * empty string.
 */
#include "bm-mac/Bremmel-CEF/App/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace bremmel
{
namespace paths
{

namespace
{

std::string passwordDatabaseHome()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no size.
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles until it does or reaches 1 MiB;
    // from 16384 bytes that takes six doublings.
    while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir)
        return std::string();
    // pw_dir points into the local buffer; the returned string is a copy that survives it.
    return found->pw_dir;
}

} // namespace

std::string getHomeDirectoryPath()
{
    // An empty $HOME is taken as unset: it would put the application's files at the root.
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    return passwordDatabaseHome();
}

std::string getAppFilesPath()
{
    const std::string home = getHomeDirectoryPath();
    if (home.empty())
        return std::string();
    return home + "/Library/Application Support/Bremmel CEF/";
}

std::string getResourceDirPath()
{
    return "../Resources";
}

} // namespace paths

std::string UserInfo::getHomeDirectoryPath()
{
    return paths::getHomeDirectoryPath();
}

} // namespace bremmel
