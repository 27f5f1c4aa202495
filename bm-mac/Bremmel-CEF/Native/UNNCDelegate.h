#pragma once

#include "shims/macos/UserNotificationCenter.h"

namespace bremmel
{

// The notification centre's delegate: notifications show as alerts (no sound, no badge) also while
// the application is in front.
class UNNCDelegate : public macos_shim::user_notifications::NotificationCenterDelegate
{
public:
    void willPresentNotification(const macos_shim::user_notifications::NotificationRequest& request,
                                 const std::function<void(unsigned long options)>& completionHandler) override;
};

} // namespace bremmel
