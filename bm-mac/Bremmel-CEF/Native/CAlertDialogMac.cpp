#include "bm-mac/Bremmel-CEF/Native/CAlertDialogMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"

#include "shims/macos/UserNotification.h"

namespace bremmel
{

IAlertDialog* IAlertDialog::create()
{
    return new CAlertDialogMac;
}

void CAlertDialogMac::show(const std::string& message, DialogStyle style, INativeUiDataHolder*)
{
    namespace un = macos_shim::user_notification;
    unsigned long level = dialog_style_to_mac(style);
    // A notice is never shown with the stop level: what would be stop is plain here.
    if (level == un::kStopAlertLevel)
        level = un::kPlainAlertLevel;
    if (un::displayNotice(0, level, nullptr, nullptr, nullptr, "", message.c_str(), nullptr) != 0)
        BM_APP_LOG_ERROR("CAlertDialogMac::show: the alert could not be shown");
}

} // namespace bremmel
