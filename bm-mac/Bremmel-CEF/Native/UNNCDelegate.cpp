/*
 * Answers a notification by passing the alert option to the given callback.
 */
#include "bm-mac/Bremmel-CEF/Native/UNNCDelegate.h"

namespace bremmel
{

void UNNCDelegate::willPresentNotification(const macos_shim::user_notifications::NotificationRequest&,
                                           const std::function<void(unsigned long options)>& completionHandler)
{
    // Calling an empty std::function would throw std::bad_function_call.
    if (completionHandler)
        completionHandler(macos_shim::user_notifications::kOptionAlert);
}

} // namespace bremmel
