#pragma once

#include "bm-mac/Bremmel-CEF/Native/IPlatformInit.h"

#include <memory>
#include <string>

namespace bremmel
{

class CUserNotificationPermissionsMac;

// The macOS platform start-up, run once when the first browser exists: starts the crash-reporting
// package with the delegate that attaches the log tails, makes the application delegate the
// Services provider and starts the notification permission check.
class CPlatformInitMac : public IPlatformInit
{
public:
    // The bundle information key of the crash-reporting package's application secret, a setting
    // of the deployment, and the value used when the bundle has none.
    static const char* const kCrashReportingSecretKey;
    static const char* const kDefaultCrashReportingSecret;

    CPlatformInitMac();
    ~CPlatformInitMac() override;

    void init() override;
    // The permission check this object owns; never null.
    CUserNotificationPermissionsMac* getNotificationPermissions();

private:
    static void initCrashReporting();

    std::unique_ptr<CUserNotificationPermissionsMac> m_notificationPermissions;
};

} // namespace bremmel
