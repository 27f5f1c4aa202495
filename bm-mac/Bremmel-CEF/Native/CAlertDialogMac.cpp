#include "bm-mac/Bremmel-CEF/Native/CAlertDialogMac.h"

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
    un::displayNotice(0, level, nullptr, nullptr, nullptr, "", message.c_str(), nullptr);
}

} // namespace bremmel
