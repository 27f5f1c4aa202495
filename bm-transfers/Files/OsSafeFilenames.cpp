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

bool realPath(const std::string& path, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return false;
    resolved = buffer;
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Walks path the way the kernel will when the file is created: each component that exists is
// resolved on disk with its links, and a ".." there climbs from where that resolution led, not from
// the text before it. The first component that does not exist starts the part still to be created;
// it is taken as written and may hold no "..". False when an existing entry cannot be resolved (a
// dangling link, no access, a loop), when a file stands where a folder is needed, or when the part
// to be created climbs.
bool resolveForCreation(const std::string& path, std::string& resolved)
{
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/')
        absolute = Poco::Path::current() + "/" + absolute;
    std::string current = "/";
    bool currentExists = true;
    for (const std::string& part : splitComponents(absolute))
    {
        if (part.empty())
            continue;
        if (currentExists && !isDirectory(current))
            return false;
        if (part == ".")
            continue;
        if (part == "..")
        {
            if (!currentExists)
                return false;
            const std::string::size_type slash = current.rfind('/');
            current = slash == 0 ? "/" : current.substr(0, slash);
            continue;
        }
        const std::string candidate = (current == "/" ? "/" : current + "/") + part;
        if (!currentExists)
        {
            current = candidate;
            continue;
        }
        struct stat info;
        if (::lstat(candidate.c_str(), &info) != 0)
        {
            if (errno != ENOENT)
                return false;
            currentExists = false;
            current = candidate;
            continue;
        }
        if (!realPath(candidate, current))
            return false;
    }
    resolved = current;
    return true;
}

bool isUnsafeByte(char ch, const std::string& illegal)
{
    const unsigned char byte = static_cast<unsigned char>(ch);
    // Control bytes (NUL among them) end or garble a name in every API that takes one.
    return byte < 0x20 || byte == 0x7f || illegal.find(ch) != std::string::npos;
}

} // namespace

void replaceUnsafeChars(std::string& name)
{
    const std::string illegal = getIllegalFilenameChars();
    for (char& ch : name)
    {
        if (isUnsafeByte(ch, illegal))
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
    if (!realPath(folder, resolvedFolder) || !resolveForCreation(path, resolvedPath))
        return false;
    const std::string prefix = resolvedFolder == "/" ? "/" : resolvedFolder + "/";
    return resolvedPath.size() > prefix.size() && resolvedPath.compare(0, prefix.size(), prefix) == 0;
}

} // namespace os_safe_filenames
} // namespace bm_transfers
