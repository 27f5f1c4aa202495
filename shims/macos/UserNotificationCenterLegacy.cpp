/*
 * Keeps the scheduled notifications in one process-wide list behind a mutex, so threads may add,
 * copy and clear concurrently.
 */
#include "shims/macos/UserNotificationCenterLegacy.h"

#include <mutex>

namespace macos_shim
{
namespace legacy_user_notifications
{

namespace
{

struct Center
{
    std::mutex mutex;
    std::vector<UserNotification> scheduled;
};

Center& center()
{
    // Created on first use and not deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static Center* const instance = new Center;
    return *instance;
}

} // namespace

void scheduleNotification(const UserNotification& notification)
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.scheduled.push_back(notification);
}

std::vector<UserNotification> scheduledNotifications()
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    // The copy is made before the lock is released, so later changes to the list do not reach the
    // caller.
    return c.scheduled;
}

void reset()
{
    Center& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.scheduled.clear();
}

} // namespace legacy_user_notifications
} // namespace macos_shim
