/*
 * Shows the page's notifications through one of two system APIs, picked by system version on each
 * call. The constructor fixes the permission for the handler's lifetime, so the platform object's
 * init must have run before a handler is created; otherwise the answer is no and stays no. The
 * delegate is owned here and registered with the notification centre on the newer path only, which
 * is why the destructor has to take it back.
 */
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationHandlerMac.h"

#include "bm-mac/Bremmel-CEF/Native/CPlatformInitMac.h"
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationPermissionsMac.h"
#include "bm-mac/Bremmel-CEF/Native/UNNCDelegate.h"

#include "shims/macos/SystemLog.h"
#include "shims/macos/SystemVersion.h"
#include "shims/macos/UserNotificationCenter.h"
#include "shims/macos/UserNotificationCenterLegacy.h"

#include <chrono>

namespace bremmel
{

namespace
{

// Every notification replaces the one shown before it.
const char* const kNotificationIdentifier = "BmNotification";

} // namespace

IUserNotificationHandler* IUserNotificationHandler::create(IPlatformInit* platformInit)
{
    return new CUserNotificationHandlerMac(platformInit);
}

CUserNotificationHandlerMac::CUserNotificationHandlerMac(IPlatformInit* platformInit)
{
    // The cast gives null for a null pointer as well as for another platform type, and m_allowed
    // then keeps its initial false.
    if (auto* platform = dynamic_cast<CPlatformInitMac*>(platformInit))
    {
        // This can block for as long as the system's permission prompt is open, and creating the
        // handler takes that long too.
        if (CUserNotificationPermissionsMac* permissions = platform->getNotificationPermissions())
            m_allowed = permissions->areNotificationsAllowed();
    }
    m_delegate.reset(new UNNCDelegate);
}

// Only this handler's own delegate is withdrawn: if another handler has registered its delegate
// since, that one stays in place.
CUserNotificationHandlerMac::~CUserNotificationHandlerMac()
{
    // The centre keeps its delegate without owning it: it must not reach a freed one.
    if (macos_shim::user_notifications::delegate() == m_delegate.get())
        macos_shim::user_notifications::setDelegate(nullptr);
}

void CUserNotificationHandlerMac::handleNotification(const NotificationInfo& info)
{
    // Without permission the notification is dropped silently, before either API is touched.
    if (!m_allowed)
        return;
    try
    {
        if (macos_shim::isSystemVersionAtLeast(10, 14))
            showWithUserNotifications(info);
        else
            showWithLegacyCentre(info);
    }
    catch (...)
    {
        // A notification that cannot be shown is not the page's concern.
    }
}

IUserNotificationActiveManager* CUserNotificationHandlerMac::getActiveManager()
{
    return nullptr;
}

bool CUserNotificationHandlerMac::isAllowed() const
{
    return m_allowed;
}

void CUserNotificationHandlerMac::showWithUserNotifications(const NotificationInfo& info)
{
    namespace un = macos_shim::user_notifications;
    macos_shim::systemLog("Using UNUserNotificationCenter API to show notifications");
    un::NotificationRequest request;
    request.identifier = kNotificationIdentifier;
    request.content.title = info.title;
    request.content.body = info.message;
    request.trigger.components =
        un::currentDateComponents(un::kCalendarUnitYear | un::kCalendarUnitMonth | un::kCalendarUnitDay);
    request.trigger.repeats = false;
    // The completion captures nothing, so it may run after this handler is gone. An empty text
    // means there was no error, and nothing is logged.
    un::addNotificationRequest(request, [](const std::string& error) {
        if (!error.empty())
            macos_shim::systemLog(error);
    });
    // Repeated with each notification, so the centre reports to the handler that showed one last.
    un::setDelegate(m_delegate.get());
}

void CUserNotificationHandlerMac::showWithLegacyCentre(const NotificationInfo& info)
{
    namespace legacy = macos_shim::legacy_user_notifications;
    macos_shim::systemLog("Using NSUserNotificationCenter API to show notifications");
    legacy::UserNotification notification;
    notification.title = info.title;
    notification.informativeText = info.message;
    // The delivery date is the present moment, so the scheduled notification is due at once.
    notification.deliveryDate = std::chrono::system_clock::now();
    // The address travels with the notification, so code that receives its activation can read it
    // back under "url".
    notification.userInfo["url"] = info.url;
    legacy::scheduleNotification(notification);
}

} // namespace bremmel
