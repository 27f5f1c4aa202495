/*
 * Turns bookmark data that is file URL text into an encoded URL; the access calls do nothing.
 */
#include "shims/macos/Bookmark.h"

#include <strings.h>

namespace macos_shim
{

bool resolveBookmarkData(const std::string& data, std::string& url)
{
    if (data.size() < 5 || strncasecmp(data.c_str(), "file:", 5) != 0)
        return false;
    static const char hex[] = "0123456789ABCDEF";
    std::string resolved;
    resolved.reserve(data.size());
    for (const char ch : data)
    {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte == 0x7f)
            return false;
        if (byte == ' ' || byte >= 0x80)
        {
            resolved += '%';
            resolved += hex[byte >> 4];
            resolved += hex[byte & 0x0f];
        }
        else
            resolved += ch;
    }
    url = resolved;
    return true;
}

bool startAccessingSecurityScopedResource(const std::string&)
{
    return true;
}

void stopAccessingSecurityScopedResource(const std::string&) {}

} // namespace macos_shim
