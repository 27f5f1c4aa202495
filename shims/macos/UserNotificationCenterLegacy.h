#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace macos_shim
{

// Foundation's user notification centre, which shows notifications before macOS 10.14. Notifications
// scheduled on the default centre are recorded for tests to read back. Thread-safe.
namespace legacy_user_notifications
{

struct UserNotification
{
    std::string title;
    std::string informativeText;
    std::chrono::system_clock::time_point deliveryDate;
    std::map<std::string, std::string> userInfo;
};

// The default centre.
void scheduleNotification(const UserNotification& notification);

// The test side: every notification scheduled since the last reset, in order.
std::vector<UserNotification> scheduledNotifications();
void reset();

} // namespace legacy_user_notifications

} // namespace macos_shim
