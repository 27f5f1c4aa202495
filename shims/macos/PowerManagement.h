#pragma once

#include <string>
#include <vector>

namespace macos_shim
{

class RunLoopSource;

// The system's power management as one in-process power source: clients register for power
// messages, which arrive on the run loop their notification port was added to; a client
// acknowledges a message with allowPowerChange. Power assertions are counted here. Tests (and the
// application) deliver messages, see which were acknowledged and can make calls fail.
namespace power
{

// Message types.
const unsigned kMessageCanSystemSleep = 0x270;
const unsigned kMessageSystemWillSleep = 0x280;
const unsigned kMessageSystemWillPowerOn = 0x320;
const unsigned kMessageSystemHasPoweredOn = 0x300;

const int kSuccess = 0;
const int kError = -1;

// The argument of a message is its notification id, which allowPowerChange hands back.
typedef void (*Callback)(void* refCon, unsigned service, unsigned messageType, void* messageArgument);
struct NotificationPort;

// Registers a client. Fills `port` and `notifier` and answers the connection; on failure answers 0
// and leaves `port` null.
unsigned registerForSystemPower(void* refCon, NotificationPort** port, Callback callback, unsigned* notifier);
// The port's run-loop source: messages come through the run loop it is added to.
RunLoopSource* notificationPortRunLoopSource(NotificationPort* port);
// Acknowledges the message with this notification id.
int allowPowerChange(unsigned connection, long notificationId);
int deregisterForSystemPower(unsigned* notifier);
int serviceClose(unsigned connection);
void notificationPortDestroy(NotificationPort* port);

// Power assertions; an id is never 0.
int assertionCreateWithName(const std::string& type, unsigned level, const std::string& name, unsigned* id);
int assertionRelease(unsigned id);

// The power source's side.
struct Assertion
{
    unsigned id;
    std::string type;
    unsigned level;
    std::string name;
};

// Sends a message to every registered client; answers its notification id.
long deliverMessage(unsigned messageType);
// Whether the message with this notification id was acknowledged.
bool isAcknowledged(long notificationId);
// Every acknowledged notification id, in order.
std::vector<long> acknowledged();
// The number of clients registered now.
std::size_t registeredClients();
std::vector<Assertion> heldAssertions();
// Makes registration, assertion creation or assertion release fail from now on.
void failRegistration(bool fail);
void failAssertionCreate(bool fail);
void failAssertionRelease(bool fail);
// Forgets acknowledgements and assertions and clears every failure switch.
void reset();

} // namespace power
} // namespace macos_shim
