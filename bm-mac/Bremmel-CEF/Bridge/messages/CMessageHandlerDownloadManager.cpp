/*
 * Holds counted references to the browser and the download manager from setGlobalObjects until
 * destruction.
 */
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerDownloadManager.h"

#include "bm-mac/Bremmel-CEF/Bridge/BridgeGlobalObjects.h"
#include "bm-transfers/Managers/CDownloadManager.h"

namespace bremmel
{
namespace messages
{

CMessageHandlerDownloadManager::CMessageHandlerDownloadManager() = default;

CMessageHandlerDownloadManager::~CMessageHandlerDownloadManager()
{
    // Released in the order the members would go anyway: the browser, declared last, before the
    // manager.
    m_browser = nullptr;
    m_downloadManager.reset();
}

void CMessageHandlerDownloadManager::setGlobalObjects(BridgeGlobalObjects& objects)
{
    m_browser = objects.browser;
    m_downloadManager = objects.downloadManager;
}

} // namespace messages
} // namespace bremmel
