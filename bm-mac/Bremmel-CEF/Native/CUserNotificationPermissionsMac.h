#pragma once

#include <atomic>
#include <memory>

namespace bremmel
{

// Asks the system once whether the application may show alerts and play sounds, and keeps the
// answer for the rest of the run.
class CUserNotificationPermissionsMac
{
public:
    CUserNotificationPermissionsMac();
    ~CUserNotificationPermissionsMac();
    CUserNotificationPermissionsMac(const CUserNotificationPermissionsMac&) = delete;
    CUserNotificationPermissionsMac& operator=(const CUserNotificationPermissionsMac&) = delete;

    // Starts the check: from macOS 10.14 the system asks the user and answers on a thread of its
    // own; before, notifications are allowed at once. Only the first call asks.
    void initPermissionsCheck();
    // Whether notifications are allowed: waits for the system's answer once the check runs, and
    // gives the same value to every later call. Without a started check there is no answer to wait
    // for: notifications are then not allowed, and the log says so.
    bool areNotificationsAllowed();
    bool isCheckStarted() const;

private:
    struct Answer;
    // Shared with the system's completion, so that an answer arriving after this object is gone
    // lands in the shared state only.
    std::shared_ptr<Answer> m_answer;
    std::atomic<bool> m_started{false};
};

} // namespace bremmel
