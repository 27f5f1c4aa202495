#include "bm-mac/Bremmel-CEF/Native/CConfirmDialogMac.h"

#include "bm-mac/Bremmel-CEF/App/AppLog.h"

#include "shims/macos/UserNotification.h"

namespace bremmel
{

IConfirmDialog* IConfirmDialog::create(INativeUiDataHolder*)
{
    return new CConfirmDialogMac;
}

bool CConfirmDialogMac::show(const std::string& message, DialogStyle style)
{
    namespace un = macos_shim::user_notification;
    // An alert that could not be shown was not answered "Yes": the flags start as Cancel and are
    // read only when the alert ran.
    unsigned long response = un::kCancelResponse;
    const int result = un::displayAlert(0, dialog_style_to_mac(style), nullptr, nullptr, nullptr, "", message.c_str(),
                                        "Yes", "No", nullptr, &response);
    if (result != 0)
    {
        BM_APP_LOG_ERROR("CConfirmDialogMac::show: the question could not be shown, taken as No");
        return false;
    }
    return (response & 3UL) == un::kDefaultResponse;
}

} // namespace bremmel
