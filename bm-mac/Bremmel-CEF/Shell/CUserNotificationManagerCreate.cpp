// The manager's constructor over the platform's handler factory. It sits alone in this file so that
// the manager's other code links where the platform's notification classes are not built in.
#include "bm-mac/Bremmel-CEF/Native/IUserNotificationHandler.h"
#include "bm-mac/Bremmel-CEF/Shell/CUserNotificationManager.h"

namespace bremmel
{

CUserNotificationManager::CUserNotificationManager(IPlatformInit* platformInit)
    : CUserNotificationManager(
          std::shared_ptr<IUserNotificationHandler>(IUserNotificationHandler::create(platformInit)))
{}

} // namespace bremmel
