#include "Porting/COSResourceMac.h"

#include "shims/macos/Bookmark.h"

#include <Poco/Base64Decoder.h>

#include <new>
#include <sstream>

namespace bm_transfers
{

namespace
{

const std::string kBookmarkPrefix = "bookmark://";

// Decodes standard Base64 up to the first character that is not Base64.
std::string decodeBase64Prefix(const std::string& text)
{
    std::string::size_type end = 0;
    while (end < text.size())
    {
        const char ch = text[end];
        const bool base64 = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                            ch == '+' || ch == '/' || ch == '=';
        if (!base64)
            break;
        ++end;
    }
    std::istringstream in(text.substr(0, end));
    Poco::Base64Decoder decoder(in);
    std::string bytes;
    char ch = 0;
    try
    {
        while (decoder.get(ch))
            bytes += ch;
    }
    catch (...)
    {
        // A malformed tail ends the data where it breaks.
    }
    return bytes;
}

} // namespace

IOSResource* IOSResource::create(const std::string& url)
{
    return new (std::nothrow) COSResourceMac(url);
}

COSResourceMac::COSResourceMac(const std::string& url)
{
    if (url.compare(0, kBookmarkPrefix.size(), kBookmarkPrefix) != 0)
        return;
    const std::string data = decodeBase64Prefix(url.substr(kBookmarkPrefix.size()));
    std::string resolved;
    if (macos_shim::resolveBookmarkData(data, resolved))
    {
        m_url = resolved;
        m_resolved = true;
    }
}

void COSResourceMac::acquire()
{
    if (m_resolved)
        macos_shim::startAccessingSecurityScopedResource(m_url);
}

void COSResourceMac::release()
{
    if (m_resolved)
        macos_shim::stopAccessingSecurityScopedResource(m_url);
}

void COSResourceMac::getUrl(std::string& url)
{
    // The URL's absolute text with its escapes kept: callers decode it once with FileUrlToFilePath,
    // so a name holding "%" or "%41" reaches the right file.
    if (m_resolved)
        url = m_url;
}

} // namespace bm_transfers
