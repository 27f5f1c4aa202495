/*
 * Hands folders and web addresses to the system's default-application opener, both in the form of
 * a URL. A folder path is converted first, while a web address must pass isWebUrl before anything
 * is opened. Both methods return true only when the opener reports success; a refusal, a failed
 * start or a standard exception is logged and gives false.
 */
#include "bm-mac/Bremmel-CEF/Native/COsFileExplorerMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"
#include "bm-transfers/Http/CurlHelper.h"
#include "shims/macos/Workspace.h"

#include <Poco/URI.h>

#include <exception>

namespace bremmel
{

namespace
{

// A web address the browser may be given: ASCII without blanks or control characters, http or https,
// with a host. The page hands these over, so nothing else (file:, javascript:, an application's own
// scheme) reaches the system's opener.
bool isWebUrl(const std::string& url)
{
    for (const char ch : url)
    {
        // Taken as unsigned, the bytes of a UTF-8 character are 0x80 or more and fail the upper
        // limit, so such an address must arrive percent-encoded.
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    try
    {
        const Poco::URI uri(url);
        // Poco lowercases the scheme while parsing, so HTTP in capitals passes too. An address
        // with nothing between the slashes has an empty host and is refused.
        return (uri.getScheme() == "http" || uri.getScheme() == "https") && !uri.getHost().empty();
    }
    catch (const std::exception&)
    {
        // Poco throws on text it cannot parse, which counts as not being a web address.
        return false;
    }
}

} // namespace

IOsFileExplorer* IOsFileExplorer::create()
{
    return new COsFileExplorerMac;
}

bool COsFileExplorerMac::openFolder(const std::string& path)
{
    try
    {
        std::string url;
        url_encode::filePathToUrl(path, url);
        // Besides refusing the call, this keeps back() below valid, as it must not be called on an
        // empty string.
        if (url.empty())
        {
            BM_APP_LOG_ERROR("openFolder: no folder given");
            return false;
        }
        if (url.back() != '/')
            url += '/';
        BM_APP_LOG_INFO("Opening folder: " << path);
        if (!macos_shim::openWithDefaultApplication(url))
        {
            BM_APP_LOG_ERROR("openFolder: the file manager could not be started");
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("openFolder: Exception: " << e.what());
        return false;
    }
}

bool COsFileExplorerMac::openURL(const std::string& url)
{
    try
    {
        if (!isWebUrl(url))
        {
            BM_APP_LOG_WARNING("openURL: refused an address that is not an http or https URL");
            return false;
        }
        BM_APP_LOG_INFO("Opening URL: " << bm_transfers::curl_helper::urlForLog(url));
        if (!macos_shim::openWithDefaultApplication(url))
        {
            BM_APP_LOG_ERROR("openURL: the browser could not be started");
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("openURL: Exception: " << e.what());
        return false;
    }
}

} // namespace bremmel
