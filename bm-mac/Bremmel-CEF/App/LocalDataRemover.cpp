/*
 * Looks at the path with lstat and then lets Poco delete it.
 */
#include "bm-mac/Bremmel-CEF/App/LocalDataRemover.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <sys/stat.h>

#include <cerrno>

namespace bremmel
{

bool LocalDataRemover::removePath(const std::string& path, bool plainFile)
{
    if (!exists(path))
        return false;
    try
    {
        Poco::File(path).remove(!plainFile);
    }
    catch (const Poco::FileNotFoundException&)
    {
        // Gone between the look and the removal.
        return false;
    }
    return true;
}

bool LocalDataRemover::exists(const std::string& path)
{
    struct stat info
    {
    };
    // Only ENOENT counts as absent: with EACCES, say, the answer is true, so removePath goes on
    // and the removal reports the error.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

} // namespace bremmel
