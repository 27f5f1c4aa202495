#pragma once

#include <functional>
#include <memory>
#include <string>

namespace bremmel
{

class IPlatformInit;
class IUserNotificationActiveManager;
class IUserNotificationHandler;

// Owns the platform's user-notification handler, which the page bridge shares to show notifications,
// and passes the platform's notification activations to one callback. An activation the platform
// holds from before anyone listened is delivered by startup(), once the page can take it. UI thread
// only; nothing here is locked.
class CUserNotificationManager
{
public:
    using ActivationCallback = std::function<void(const std::string&)>;

    // Creates the platform handler for `platformInit`, whose permission check must have started.
    explicit CUserNotificationManager(IPlatformInit* platformInit);
    // Takes a handler made elsewhere (a platform of its own, or a test's); a null handler leaves the
    // manager without one, so nothing is shown and no activation arrives.
    explicit CUserNotificationManager(std::shared_ptr<IUserNotificationHandler> handler);
    ~CUserNotificationManager();
    CUserNotificationManager(const CUserNotificationManager&) = delete;
    CUserNotificationManager& operator=(const CUserNotificationManager&) = delete;

    // A new share of the handler.
    std::shared_ptr<IUserNotificationHandler> getUserNotificationHandler() const;
    // Keeps a copy and hands the same callback to the platform's activation source, if it has one.
    void setActivationCallback(const ActivationCallback& callback);
    // Delivers an activation the platform reports as pending, once, to the callback.
    void startup();

private:
    std::shared_ptr<IUserNotificationHandler> m_handler;
    // Not owned: the handler's; null when the platform reports no activations.
    IUserNotificationActiveManager* m_activeManager = nullptr;
    ActivationCallback m_activationCallback;
    // startup() has handed the pending activation over; a second call does not repeat it.
    bool m_pendingDelivered = false;
};

} // namespace bremmel
