#pragma once

#include <string>

namespace bremmel
{

class IPlatformInit;
class IUserNotificationActiveManager;

// Shows the page's notifications as the platform's user notifications.
class IUserNotificationHandler
{
public:
    struct NotificationInfo
    {
        std::string title;
        std::string message;
        std::string url;
    };

    virtual ~IUserNotificationHandler() = default;
    // A new platform handler, owned by the caller. The platform object's permission check should
    // have been started (IPlatformInit::init) before: the handler waits for its answer, and one made
    // before the check started shows no notifications.
    static IUserNotificationHandler* create(IPlatformInit* platformInit);
    virtual void handleNotification(const NotificationInfo& info) = 0;
    // The source of activations, or null when the platform reports none; not owned.
    virtual IUserNotificationActiveManager* getActiveManager() = 0;
};

} // namespace bremmel
