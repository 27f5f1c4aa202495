/*
 * Holds a notification handler and forwards activations to one callback, either directly from the
 * platform's source or, for one that arrived early, through startup(). The callback has to be set
 * before startup() can deliver.
 */
#include "bm-mac/Bremmel-CEF/Shell/CUserNotificationManager.h"

#include "bm-mac/Bremmel-CEF/Native/IUserNotificationActiveManager.h"
#include "bm-mac/Bremmel-CEF/Native/IUserNotificationHandler.h"

#include <utility>

namespace bremmel
{

CUserNotificationManager::CUserNotificationManager(std::shared_ptr<IUserNotificationHandler> handler)
    : m_handler(std::move(handler))
{
    if (m_handler)
        m_activeManager = m_handler->getActiveManager();
}

CUserNotificationManager::~CUserNotificationManager() = default;

std::shared_ptr<IUserNotificationHandler> CUserNotificationManager::getUserNotificationHandler() const
{
    return m_handler;
}

void CUserNotificationManager::setActivationCallback(const ActivationCallback& callback)
{
    m_activationCallback = callback;
    if (m_activeManager)
        m_activeManager->setActivationCallback(callback);
}

void CUserNotificationManager::startup()
{
    // A call made before the callback is set leaves the flag false, so a later call can still
    // deliver. The same holds when nothing is pending yet.
    if (!m_activeManager || !m_activationCallback || m_pendingDelivered)
        return;
    if (!m_activeManager->hasPendingActivation())
        return;
    // Taken before the call: a callback that reaches startup() again must not see it a second time.
    m_pendingDelivered = true;
    const std::string data = m_activeManager->getPendingActivationData();
    m_activationCallback(data);
}

} // namespace bremmel
