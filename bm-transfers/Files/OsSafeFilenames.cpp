#include "bm-transfers/Files/OsSafeFilenames.h"

#include "Porting/IllegalFilenameChars.h"
#include "shims/bmt-core/StringConvert.h"

#include <Poco/Path.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>

namespace bm_transfers
{
namespace os_safe_filenames
{

namespace
{

std::vector<std::string> splitComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size())
    {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The absolute form of path with ".", ".." and empty components worked out as written.
std::vector<std::string> normalizedAbsolute(const std::string& path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/')
        absolute = Poco::Path::current() + "/" + absolute;
    std::vector<std::string> result;
    for (const std::string& part : splitComponents(absolute))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (!result.empty())
                result.pop_back();
            continue;
        }
        result.push_back(part);
    }
    return result;
}

bool realPath(const std::string& path, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    resolved = buffer;
    return true;
}

// Follows links through every component that exists; a component that does not exist ends the
// walk and the rest is appended as it is. False when an existing entry cannot be resolved.
bool resolveExisting(const std::string& path, std::string& resolved)
{
    const std::vector<std::string> parts = normalizedAbsolute(path);
    std::string current = "/";
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const std::string candidate = (current == "/" ? "/" : current + "/") + parts[i];
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0)
        {
            if (errno != ENOENT)
                return false;
            current = candidate;
            for (size_t j = i + 1; j < parts.size(); ++j)
                current += "/" + parts[j];
            break;
        }
        if (!realPath(candidate, current))
            return false; // a dangling link, or no access
    }
    resolved = current;
    return true;
}

} // namespace

void replaceUnsafeChars(std::string& name)
{
    const std::string illegal = getIllegalFilenameChars();
    for (char& ch : name)
    {
        if (illegal.find(ch) != std::string::npos)
            ch = ' ';
    }
}

void replaceUnsafeChars(std::wstring& name)
{
    std::string utf8;
    string_convert::WStringToString(name, utf8);
    replaceUnsafeChars(utf8);
    string_convert::StringToWstring(utf8, name);
}

void replaceUnsafeCharsInPath(std::string& path)
{
    std::string safe;
    for (std::string part : splitComponents(path))
    {
        // A name from the service must not climb out of the folder or reach the root.
        if (part.empty() || part == "." || part == "..")
            continue;
        replaceUnsafeChars(part);
        if (!safe.empty())
            safe += '/';
        safe += part;
    }
    path.swap(safe);
}

void replaceUnsafeCharsInPath(std::wstring& path)
{
    std::string utf8;
    string_convert::WStringToString(path, utf8);
    replaceUnsafeCharsInPath(utf8);
    string_convert::StringToWstring(utf8, path);
}

bool isPathInsideFolder(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty())
        return false;
    std::string resolvedFolder;
    std::string resolvedPath;
    if (!realPath(folder, resolvedFolder) || !resolveExisting(path, resolvedPath))
        return false;
    const std::string prefix = resolvedFolder == "/" ? "/" : resolvedFolder + "/";
    return resolvedPath.size() > prefix.size() && resolvedPath.compare(0, prefix.size(), prefix) == 0;
}

} // namespace os_safe_filenames
} // namespace bm_transfers
