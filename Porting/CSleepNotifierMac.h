#pragma once

#include "Porting/ISleepNotifier.h"

#include <memory>

namespace macos_shim
{
class RunLoop;
namespace power
{
struct NotificationPort;
}
} // namespace macos_shim

namespace bm_transfers
{

// Power messages from the system's power management, received on the run loop of the thread that
// made the notifier (the main thread). A notifier whose registration failed stays silent.
class CSleepNotifierMac : public ISleepNotifier
{
public:
    CSleepNotifierMac();
    ~CSleepNotifierMac() override;
    CSleepNotifierMac(const CSleepNotifierMac&) = delete;
    CSleepNotifierMac& operator=(const CSleepNotifierMac&) = delete;

    // The function the power management calls; `refCon` is the notifier.
    static void IOServiceCallback(void* refCon, unsigned service, unsigned messageType, void* messageArgument);
    // Handles one power message.
    void processIoCallback(unsigned service, unsigned messageType, void* messageArgument);

private:
    macos_shim::power::NotificationPort* m_notifyPort = nullptr;
    // The root power-domain connection; 0 when registration failed.
    unsigned m_rootPort = 0;
    unsigned m_notifierObject = 0;
    std::shared_ptr<macos_shim::RunLoop> m_runLoop;
};

} // namespace bm_transfers
