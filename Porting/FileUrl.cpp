/*
 * Extracts paths from file URLs with Poco's parser; the wide version goes through the narrow one.
 */
#include "Porting/FileUrl.h"

#include "shims/bmt-core/StringConvert.h"

#include <Poco/URI.h>

namespace bm_transfers
{

void FileUrlToFilePath(const std::string& url, std::string& path)
{
    // Only the path survives: a host, query or fragment is dropped.
    path = Poco::URI(url).getPath();
}

void FileUrlToFilePath(const std::wstring& url, std::wstring& path)
{
    try
    {
        std::string narrowUrl;
        string_convert::WStringToString(url, narrowUrl);
        std::string narrowPath;
        FileUrlToFilePath(narrowUrl, narrowPath);
        std::wstring widePath;
        string_convert::StringToWstring(narrowPath, widePath);
        // Swapped in last, after every conversion has worked.
        path.swap(widePath);
    }
    catch (...)
    {
        path.clear();
    }
}

} // namespace bm_transfers
