/*
 * Runs the start-up steps in a fixed order: crash reporting, Services provider, notification
 * permission check. A crash reporter that fails with one of the caught exceptions is logged and
 * does not hold up the other two steps. The permission object exists from construction on, so it
 * can be fetched before init, but its check has not started by then.
 */
#include "bm-mac/Bremmel-CEF/Native/CPlatformInitMac.h"

#include "bm-mac/Bremmel-CEF/Native/CAppBundleInfoMac.h"
#include "bm-mac/Bremmel-CEF/Native/CUserNotificationPermissionsMac.h"
#include "bm-mac/Bremmel-CEF/Native/CrashManagerDelegate.h"

#include "shims/macos/CrashReporting.h"
#include "shims/macos/Exception.h"
#include "shims/macos/ServicesProvider.h"
#include "shims/macos/SystemLog.h"

#include <exception>

namespace bremmel
{

const char* const CPlatformInitMac::kCrashReportingSecretKey = "CrashReportingAppSecret";
// A placeholder of the secret's form: a deployment that wants crash reports sets its own.
const char* const CPlatformInitMac::kDefaultCrashReportingSecret = "00000000-0000-0000-0000-000000000000";

IPlatformInit* IPlatformInit::create()
{
    return new CPlatformInitMac;
}

CPlatformInitMac::CPlatformInitMac() : m_notificationPermissions(new CUserNotificationPermissionsMac) {}

// Defined here, where CUserNotificationPermissionsMac is a complete type, because unique_ptr needs
// the full type to delete it.
CPlatformInitMac::~CPlatformInitMac() = default;

void CPlatformInitMac::init()
{
    // Going first, the reporter is already started when the later steps run.
    initCrashReporting();

    macos_shim::systemLog("Initializing Service Provider");
    macos_shim::services::setServicesProvider(macos_shim::services::applicationDelegate());
    macos_shim::services::updateDynamicServices();

    macos_shim::systemLog("Initiating notifications permissions check");
    // Does not wait for the user: the answer is collected later through areNotificationsAllowed.
    m_notificationPermissions->initPermissionsCheck();
}

CUserNotificationPermissionsMac* CPlatformInitMac::getNotificationPermissions()
{
    // Ownership stays here, so the pointer is good only as long as this object lives and must not
    // be deleted by the caller.
    return m_notificationPermissions.get();
}

void CPlatformInitMac::initCrashReporting()
{
    namespace crashes = macos_shim::crash_reporting;
    macos_shim::systemLog("Initializing the crash reporter");
    try
    {
        // The delegate is set before start, so it is in place when the package begins its work.
        crashes::setCrashesDelegate(std::make_shared<CrashManagerDelegate>());
        std::string secret;
        CAppBundleInfoMac().getFromInfoDictByKey(kCrashReportingSecretKey, kDefaultCrashReportingSecret, secret);
        crashes::start(secret, {crashes::kAnalyticsService, crashes::kCrashesService});
        macos_shim::systemLog("The crash reporter is initialized");
    }
    catch (const macos_shim::Exception& e)
    {
        // This exception type carries a user info description as well. The handler below writes
        // (null) in that position, so both log lines have the same form.
        macos_shim::systemLog(std::string("Exception occurred while attempting to init the crash reporter: ") +
                              e.what() + ", " + e.userInfoDescription());
    }
    catch (const std::exception& e)
    {
        macos_shim::systemLog(std::string("Exception occurred while attempting to init the crash reporter: ") +
                              e.what() + ", (null)");
    }
}

} // namespace bremmel
