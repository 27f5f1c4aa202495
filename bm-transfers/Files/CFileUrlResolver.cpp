/*
 * Maps a URL to a local path in two steps: a "bookmark" URL is first exchanged for the file URL
 * its resource yields, then the resulting URL is converted. The resource is released and deleted
 * here unless the caller asked for it.
 */
#include "bm-transfers/Files/CFileUrlResolver.h"

#include "Porting/FileUrl.h"
#include "Porting/IOSResource.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/URI.h>

namespace bm_transfers
{

namespace
{

// A URL fit for the log: without its query.
std::string withoutQuery(const std::string& url)
{
    return url.substr(0, url.find('?'));
}

} // namespace

void CFileUrlResolver::resolve(std::string& url, std::string& path, IOSResource** resource)
{
    // Parsed first, so a malformed text throws while url and *resource are still untouched.
    const Poco::URI uri(url);
    IOSResource* handedOver = nullptr;
    if (uri.getScheme() == "bookmark")
    {
        BM_LOG_INFO("Download file: Resolving bookmark: " << withoutQuery(url));
        IOSResource* osResource = IOSResource::create(url);
        if (osResource)
        {
            osResource->acquire();
            osResource->getUrl(url);
            if (resource)
            {
                *resource = osResource;
                // Remembered so that a failed conversion can undo the handover; null when nothing
                // was handed over, which keeps the catch block from deleting a resource twice.
                handedOver = osResource;
            }
            else
            {
                osResource->release();
                delete osResource;
            }
        }
        BM_LOG_INFO("Bookmark resolved to: " << withoutQuery(url));
    }
    try
    {
        FileUrlToFilePath(url, path);
    }
    catch (...)
    {
        // The caller gets nothing to release when there is no path.
        if (handedOver)
        {
            handedOver->release();
            delete handedOver;
            *resource = nullptr;
        }
        throw;
    }
}

} // namespace bm_transfers
