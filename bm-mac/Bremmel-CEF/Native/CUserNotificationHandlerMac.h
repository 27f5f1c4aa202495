#pragma once

#include "bm-mac/Bremmel-CEF/Native/IUserNotificationHandler.h"

#include <memory>

namespace bremmel
{

class UNNCDelegate;

// Shows the page's notifications as macOS user notifications: through the UserNotifications
// framework from macOS 10.14, through Foundation's user notification centre before. Whether they
// may show is read once, when the handler is made.
class CUserNotificationHandlerMac : public IUserNotificationHandler
{
public:
    // Reads the permission answer of `platformInit` when it is the macOS platform object (waiting
    // for the user's answer when the check runs); anything else leaves notifications not allowed.
    explicit CUserNotificationHandlerMac(IPlatformInit* platformInit);
    ~CUserNotificationHandlerMac() override;

    void handleNotification(const NotificationInfo& info) override;
    // Null: activations on macOS reach the application delegate only.
    IUserNotificationActiveManager* getActiveManager() override;

    bool isAllowed() const;

private:
    void showWithUserNotifications(const NotificationInfo& info);
    static void showWithLegacyCentre(const NotificationInfo& info);

    bool m_allowed = false;
    std::unique_ptr<UNNCDelegate> m_delegate;
};

} // namespace bremmel
