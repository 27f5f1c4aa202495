/*
 * Forwards both conversions to url_encode, so callers depend on this small interface alone;
 * results come back through the second argument.
 */
#include "bm-mac/Bremmel-CEF/App/UrlConvert.h"

#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"

namespace bremmel
{
namespace url_convert
{

void FileUrl_ToPath(const std::string& url, std::string& path)
{
    url_encode::fileUrlToPath(url, path);
}

void FilePath_ToUrl(const std::string& path, std::string& url)
{
    url_encode::filePathToUrl(path, url);
}

} // namespace url_convert
} // namespace bremmel
