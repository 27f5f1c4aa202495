#pragma once

#include <functional>
#include <string>

namespace bremmel
{

// The platform's source of notification activations (a click on a notification the application
// showed). Platforms that cannot report activations have none.
class IUserNotificationActiveManager
{
public:
    virtual ~IUserNotificationActiveManager() = default;
    // Called with an activation's data whenever the platform reports one.
    virtual void setActivationCallback(const std::function<void(const std::string&)>& callback) = 0;
    // The data of an activation that happened before anyone listened.
    virtual std::string getPendingActivationData() = 0;
    virtual bool hasPendingActivation() = 0;
};

} // namespace bremmel
