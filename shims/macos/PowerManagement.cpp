/*
 * Plays the system's power source for clients in this process. A client registers and adds its
 * port's source to a run loop; deliverMessage then queues one message per registered client on
 * that source, and the callback answers with allowPowerChange from the loop's thread. Leaving
 * takes separate steps: deregistering stops new messages, closing the service forgets the
 * connection, and destroying the port frees it. Assertions are a plain list of what is held, and
 * the failure switches make the matching calls return their error.
 */
#include "shims/macos/PowerManagement.h"

#include "shims/macos/RunLoop.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace macos_shim
{
namespace power
{

struct NotificationPort
{
    RunLoopSource source;
};

namespace
{

struct Client
{
    void* refCon;
    Callback callback;
    NotificationPort* port;
    unsigned notifier;
    bool registered;
};

// g_mutex guards everything here. It is never held while a message runs or while a port leaves
// its run loop, since a client acknowledges from inside its message.
std::mutex g_mutex;
std::map<unsigned, Client> g_clients;
// Shared by connections, notifiers and assertions, so no two of them get the same number: a first
// registration takes 1 and 2, and an assertion after it takes 3. Starting at 1 leaves 0 free to
// mean failure.
unsigned g_nextId = 1;
long g_nextNotification = 1;
std::vector<long> g_acknowledged;
std::vector<Assertion> g_assertions;
bool g_failRegistration = false;
bool g_failAssertionCreate = false;
bool g_failAssertionRelease = false;

} // namespace

unsigned registerForSystemPower(void* refCon, NotificationPort** port, Callback callback, unsigned* notifier)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared before the checks, so every failure below leaves the caller with a null port.
    if (port)
        *port = nullptr;
    if (g_failRegistration || !port || !callback || !notifier)
        return 0;
    const unsigned connection = g_nextId++;
    *notifier = g_nextId++;
    *port = new NotificationPort;
    g_clients[connection] = Client{refCon, callback, *port, *notifier, true};
    return connection;
}

RunLoopSource* notificationPortRunLoopSource(NotificationPort* port)
{
    return port ? &port->source : nullptr;
}

int allowPowerChange(unsigned connection, long notificationId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Only closing the service ends the right to acknowledge; a deregistered client may still
    // answer a message that was already queued.
    if (g_clients.count(connection) == 0)
        return kError;
    g_acknowledged.push_back(notificationId);
    return kSuccess;
}

int deregisterForSystemPower(unsigned* notifier)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& entry : g_clients)
    {
        if (notifier && entry.second.notifier == *notifier && entry.second.registered)
        {
            // The entry stays in the map, since the connection is valid until serviceClose;
            // deliverMessage skips it from now on.
            entry.second.registered = false;
            return kSuccess;
        }
    }
    return kError;
}

int serviceClose(unsigned connection)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_clients.erase(connection) == 1 ? kSuccess : kError;
}

void notificationPortDestroy(NotificationPort* port)
{
    {
        // Clients forget the port under the lock first, so deliverMessage cannot signal it once it
        // is being deleted.
        std::lock_guard<std::mutex> lock(g_mutex);
        for (auto& entry : g_clients)
        {
            if (entry.second.port == port)
                entry.second.port = nullptr;
        }
    }
    // Leaving the run loop waits for a message still running on another thread.
    delete port;
}

int assertionCreateWithName(const std::string& type, unsigned level, const std::string& name, unsigned* id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_failAssertionCreate || !id)
        return kError;
    *id = g_nextId++;
    g_assertions.push_back(Assertion{*id, type, level, name});
    return kSuccess;
}

int assertionRelease(unsigned id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A failed release leaves the assertion in the list, so heldAssertions still shows it.
    if (g_failAssertionRelease)
        return kError;
    const auto it = std::find_if(g_assertions.begin(), g_assertions.end(),
                                 [&](const Assertion& assertion) { return assertion.id == id; });
    if (it == g_assertions.end())
        return kError;
    g_assertions.erase(it);
    return kSuccess;
}

long deliverMessage(unsigned messageType)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // One id serves all clients of this message, and it is used up even when nobody is registered.
    const long notification = g_nextNotification++;
    for (const auto& entry : g_clients)
    {
        const Client& client = entry.second;
        if (!client.registered || !client.port)
            continue;
        const unsigned service = entry.first;
        const Callback callback = client.callback;
        // Copied out of the entry because the client may be closed, and its entry erased, before
        // the queued message runs.
        void* const refCon = client.refCon;
        // Posting only queues the message; it runs when the client's run loop runs.
        client.port->source.signal([callback, refCon, service, messageType, notification] {
            callback(refCon, service, messageType, reinterpret_cast<void*>(static_cast<std::intptr_t>(notification)));
        });
    }
    return notification;
}

bool isAcknowledged(long notificationId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::find(g_acknowledged.begin(), g_acknowledged.end(), notificationId) != g_acknowledged.end();
}

std::vector<long> acknowledged()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_acknowledged;
}

std::size_t registeredClients()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<std::size_t>(
        std::count_if(g_clients.begin(), g_clients.end(), [](const auto& entry) { return entry.second.registered; }));
}

std::vector<Assertion> heldAssertions()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_assertions;
}

void failRegistration(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failRegistration = fail;
}

void failAssertionCreate(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failAssertionCreate = fail;
}

void failAssertionRelease(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failAssertionRelease = fail;
}

void reset()
{
    // Clients and both id counters are kept, so a late acknowledgement of an earlier message
    // cannot match a newer one.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_acknowledged.clear();
    g_assertions.clear();
    g_failRegistration = false;
    g_failAssertionCreate = false;
    g_failAssertionRelease = false;
}

} // namespace power
} // namespace macos_shim
