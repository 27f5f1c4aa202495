#pragma once

#include <Poco/BasicEvent.h>

namespace bm_transfers
{

// Turns the system's power messages into one event: true when the system is going to sleep (the
// system waits until every subscriber has returned), false when it has powered on again.
class ISleepNotifier
{
public:
    virtual ~ISleepNotifier() = default;

    Poco::BasicEvent<const bool> sleepEvent;

    // A new platform notifier, registered on the calling thread's run loop; the caller owns it.
    static ISleepNotifier* create();
};

} // namespace bm_transfers
