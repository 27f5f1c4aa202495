/*
 * Converts between local file paths and file URLs. Going to a URL, the path is first made
 * absolute, then given a trailing slash if it is a folder on disk, and only then encoded byte by
 * byte, so the result depends on the current folder and the file system at the time of the call.
 * The way back is plain URI parsing and decoding.
 */
#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"

#include <Poco/URI.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bremmel
{
namespace url_encode
{

namespace
{

// Characters a URL path carries as they are; everything else is percent-encoded.
bool allowedInPath(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its list, so a zero byte must be ruled out first.
    return c != 0 && std::strchr("!$&'()*+,-./:;=@_~", c) != nullptr;
}

std::string currentFolder()
{
    std::vector<char> buffer(4096);
    // The buffer doubles from 4096 bytes while getcwd reports ERANGE; another error, or a buffer
    // already above 1 MiB, gives "/".
    while (!getcwd(buffer.data(), buffer.size()))
    {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool isFolder(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void filePathToUrl(const std::string& path, std::string& url)
{
    url.clear();
    if (path.empty())
        return;
    std::string absolute = path;
    if (absolute[0] != '/')
    {
        std::string base = currentFolder();
        if (base.empty() || base.back() != '/')
            base += '/';
        absolute = base + absolute;
    }
    if (absolute.back() != '/' && isFolder(absolute))
        absolute += '/';

    static const char hex[] = "0123456789ABCDEF";
    url = "file://";
    url.reserve(url.size() + absolute.size());
    for (const char ch : absolute)
    {
        // Unsigned, so that c >> 4 stays within 0 to 15: byte 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInPath(c))
        {
            url += ch;
        }
        else
        {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
}

void fileUrlToPath(const std::string& url, std::string& path)
{
    const Poco::URI uri(url);
    std::string decoded;
    Poco::URI::decode(uri.getPathEtc(), decoded, false);
    path = decoded;
}

} // namespace url_encode
} // namespace bremmel
