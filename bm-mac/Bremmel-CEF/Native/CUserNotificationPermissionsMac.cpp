/*
 * Turns the system's asynchronous permission answer into a value that callers can wait for.
 * initPermissionsCheck marks the check as started, then either fulfils the promise itself or
 * leaves that to the system's completion. areNotificationsAllowed reads the shared future, and the
 * started flag keeps it from waiting for an answer nobody asked for.
 */
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationPermissionsMac.h"

#include "shims/macos/SystemLog.h"
#include "shims/macos/SystemVersion.h"
#include "shims/macos/UserNotificationCenter.h"

#include <future>

namespace bremmel
{

// The order of the members matters: future is initialised from promise, so promise has to be
// declared first.
struct CUserNotificationPermissionsMac::Answer
{
    std::promise<bool> promise;
    std::shared_future<bool> future{promise.get_future().share()};

    // Fulfils the promise once; a second answer is dropped.
    void give(bool allowed)
    {
        try
        {
            promise.set_value(allowed);
        }
        catch (const std::future_error&)
        {}
    }
};

CUserNotificationPermissionsMac::CUserNotificationPermissionsMac() : m_answer(std::make_shared<Answer>()) {}

CUserNotificationPermissionsMac::~CUserNotificationPermissionsMac() = default;

void CUserNotificationPermissionsMac::initPermissionsCheck()
{
    // Setting the flag and reading its old value is one atomic step, so of two threads calling at
    // once exactly one goes on to ask.
    if (m_started.exchange(true))
        return;
    if (!macos_shim::isSystemVersionAtLeast(10, 14))
    {
        m_answer->give(true);
        return;
    }
    macos_shim::systemLog("Checking for notification permissions");
    const std::shared_ptr<Answer> answer = m_answer;
    namespace un = macos_shim::user_notifications;
    un::requestAuthorization(un::kOptionSound | un::kOptionAlert, [answer](bool granted, const std::string&) {
        macos_shim::systemLog("Permissions granted: " + std::to_string(granted ? 1 : 0));
        answer->give(granted);
    });
}

bool CUserNotificationPermissionsMac::areNotificationsAllowed()
{
    if (!m_started.load())
    {
        macos_shim::systemLog("Notification permissions were not checked yet: notifications are not allowed");
        return false;
    }
    // The wait has no time limit. Reading a shared_future leaves the value in place, where a plain
    // future could be read only once.
    return m_answer->future.get();
}

bool CUserNotificationPermissionsMac::isCheckStarted() const
{
    return m_started.load();
}

} // namespace bremmel
