/*
 * Decides whether a frame's address may use the bridges, by comparing it with one stored origin
 * and a list of local pages. Addresses are reduced the same way when stored and when checked, so
 * the comparisons are plain string equality. Both stored values change together under the mutex.
 */
#include "bm-mac/Bremmel-CEF/Bridge/CQueryOriginFilter.h"

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/Native/UrlEncode.h"
#include "bm-transfers/Foundation/CSingleton.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace bremmel
{

namespace
{

// The address without its query and fragment.
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

} // namespace

CQueryOriginFilter* CQueryOriginFilter::getInstance()
{
    return bm_transfers::CSingleton<CQueryOriginFilter>::getInstance();
}

std::string CQueryOriginFilter::originOf(const std::string& url)
{
    try
    {
        const Poco::URI uri(url);
        const std::string host = Poco::toLower(uri.getHost());
        // An address without a host, such as a file URL, has no origin and can match only as a
        // local page.
        if (host.empty())
            return std::string();
        // Poco's getPort supplies the scheme's usual port when none is written, so an https
        // address with no port equals one naming port 443.
        return Poco::toLower(uri.getScheme()) + "://" + host + ":" + std::to_string(uri.getPort());
    }
    catch (const Poco::Exception&)
    {
        return std::string();
    }
}

void CQueryOriginFilter::setAllowed(const std::string& appUrl, const std::vector<std::string>& localPages)
{
    // An empty entry is dropped because it would equal the address of a frame that has none.
    std::vector<std::string> pages;
    for (const std::string& page : localPages)
        if (!page.empty())
            pages.push_back(withoutQuery(page));
    const std::string origin = originOf(appUrl);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_appOrigin = origin;
    m_localPages.swap(pages);
}

void CQueryOriginFilter::setAllowedFrom(const AppGlobalSettings& settings)
{
    std::string appUrl;
    settings.getAppBaseUrl(appUrl);
    if (!appUrl.empty())
    {
        std::string appPath;
        settings.getAppPath(appPath);
        appUrl += appPath;
    }
    std::vector<std::string> pages;
    for (void (AppGlobalSettings::*page)(std::string&) const :
         {&AppGlobalSettings::getInitialHtmlPath, &AppGlobalSettings::getErrorHtmlPath})
    {
        std::string path;
        std::string url;
        (settings.*page)(path);
        url_encode::filePathToUrl(path, url);
        pages.push_back(url);
    }
    setAllowed(appUrl, pages);
}

bool CQueryOriginFilter::isAllowed(const std::string& frameUrl) const
{
    const std::string origin = originOf(frameUrl);
    const std::string page = withoutQuery(frameUrl);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The emptiness test matters: with no application origin set, every frame without a host would
    // otherwise compare equal to it.
    if (!origin.empty() && origin == m_appOrigin)
        return true;
    for (const std::string& allowed : m_localPages)
        if (page == allowed)
            return true;
    return false;
}

} // namespace bremmel
