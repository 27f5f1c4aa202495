/*
 * Maps a style number to a system alert level; 0, 2 and values out of range share the default
 * branch.
 */
#include "bm-mac/Bremmel-CEF/Native/DialogStyle.h"

#include "shims/macos/UserNotification.h"

namespace bremmel
{

unsigned long dialog_style_to_mac(DialogStyle style)
{
    namespace un = macos_shim::user_notification;
    switch (style)
    {
    case 1:
        return un::kCautionAlertLevel;
    case 3:
        return un::kPlainAlertLevel;
    default:
        return un::kStopAlertLevel;
    }
}

} // namespace bremmel
