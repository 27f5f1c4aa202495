/*
 * Shares ownership of the upload manager from setGlobalObjects on, and clears its event subscriber
 * on destruction.
 */
#include "bm-mac/Bremmel-CEF/Bridge/messages/CMessageHandlerUploadManager.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/Bridge/BridgeGlobalObjects.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <exception>

namespace bremmel
{
namespace messages
{

CMessageHandlerUploadManager::CMessageHandlerUploadManager() = default;

CMessageHandlerUploadManager::~CMessageHandlerUploadManager()
{
    // Null until setGlobalObjects has supplied a manager; there is then nothing to unsubscribe.
    if (m_uploadManager.isNull())
        return;
    // An exception leaving a destructor would end the process, so a std::exception is logged here
    // and the reset below still runs.
    try
    {
        m_uploadManager->subscribeToEvents(nullptr);
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_ERROR("~CMessageHandlerUploadManager: Exception: " << e.what());
    }
    m_uploadManager.reset();
}

void CMessageHandlerUploadManager::setGlobalObjects(BridgeGlobalObjects& objects)
{
    m_uploadManager = objects.uploadManager;
}

} // namespace messages
} // namespace bremmel
