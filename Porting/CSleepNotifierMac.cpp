#include "Porting/CSleepNotifierMac.h"

#include "shims/macos/PowerManagement.h"
#include "shims/macos/RunLoop.h"

#include <cstdint>
#include <exception>

namespace bm_transfers
{

namespace power = macos_shim::power;

ISleepNotifier* ISleepNotifier::create()
{
    return new CSleepNotifierMac;
}

CSleepNotifierMac::CSleepNotifierMac()
{
    m_rootPort =
        power::registerForSystemPower(this, &m_notifyPort, &CSleepNotifierMac::IOServiceCallback, &m_notifierObject);
    if (m_rootPort != 0 && m_notifyPort)
    {
        m_runLoop = macos_shim::RunLoop::current();
        m_runLoop->addSource(*power::notificationPortRunLoopSource(m_notifyPort));
    }
}

CSleepNotifierMac::~CSleepNotifierMac()
{
    if (m_rootPort != 0 && m_notifyPort)
    {
        // Leaving the run loop first: no message reaches this object afterwards, and one that runs
        // on another thread right now is waited for.
        m_runLoop->removeSource(*power::notificationPortRunLoopSource(m_notifyPort));
        power::deregisterForSystemPower(&m_notifierObject);
        power::serviceClose(m_rootPort);
        power::notificationPortDestroy(m_notifyPort);
    }
}

void CSleepNotifierMac::IOServiceCallback(void* refCon, unsigned service, unsigned messageType, void* messageArgument)
{
    if (!refCon)
        return;
    try
    {
        static_cast<CSleepNotifierMac*>(refCon)->processIoCallback(service, messageType, messageArgument);
    }
    catch (const std::exception&)
    {
        // A subscriber's failure must not stop the power management's message loop.
    }
}

void CSleepNotifierMac::processIoCallback(unsigned, unsigned messageType, void* messageArgument)
{
    const long notificationId = static_cast<long>(reinterpret_cast<std::intptr_t>(messageArgument));
    switch (messageType)
    {
    case power::kMessageSystemHasPoweredOn: {
        const bool sleeping = false;
        sleepEvent.notify(this, sleeping);
        break;
    }
    case power::kMessageSystemWillSleep: {
        // Subscribers stop their transfers before the system is allowed to sleep.
        const bool sleeping = true;
        sleepEvent.notify(this, sleeping);
        power::allowPowerChange(m_rootPort, notificationId);
        break;
    }
    case power::kMessageCanSystemSleep:
        // Idle sleep is never vetoed.
        power::allowPowerChange(m_rootPort, notificationId);
        break;
    default:
        break;
    }
}

} // namespace bm_transfers
