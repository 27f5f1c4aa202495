/*
 * Takes the last name from a Unix-style path with Poco; a parsing exception becomes an empty
 * result.
 */
#include "bm-mac/Bremmel-CEF/Native/LocalPath.h"

#include <Poco/Path.h>

#include <exception>

namespace bremmel
{
namespace local_path
{

std::string getDirNameFromPath(const std::string& path)
{
    if (path.empty())
        return std::string();
    try
    {
        const Poco::Path parsed(path, Poco::Path::PATH_UNIX);
        if (!parsed.isDirectory())
            return parsed.getFileName();
        // A directory path has no file name: "/a/b/" has depth 2 and gives "b", "/" has depth 0.
        return parsed.depth() > 0 ? parsed[parsed.depth() - 1] : std::string();
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

void pathSeparatorToSlash(std::string&) {}

} // namespace local_path
} // namespace bremmel
