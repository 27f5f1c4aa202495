#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace macos_shim
{

class RunLoop;

// Host reachability. A host is reachable when its name resolves (getaddrinfo) and a route to one
// of its addresses exists (a UDP connect, which sends nothing). A target scheduled on a run loop
// watches for changes on its own thread (a short poll, woken at once by injected changes) and
// reports each change through that run loop. Tests inject a host's reachability instead of
// resolving it.
namespace reachability
{

typedef std::uint32_t Flags;
const Flags kFlagReachable = 1u << 1;

struct Target;
typedef void (*Callback)(Target* target, Flags flags, void* info);

// A target for a host name; null when the text is no host name (empty, blanks, control
// characters, too long).
Target* createWithName(const char* host);
// Unschedules the target (stopping and joining its watcher) and frees it. A report still running
// does not touch the target.
void release(Target* target);
// The host's current flags; they become the point from which the watcher reports changes.
bool getFlags(Target* target, Flags& flags);
// The function the watcher's reports call; null removes it.
bool setCallback(Target* target, Callback callback, void* info);
// Starts the watcher; its reports run on `loop`. False when the target is on another loop already
// or scheduling was made to fail.
bool scheduleWithRunLoop(Target* target, const std::shared_ptr<RunLoop>& loop);
// Stops and joins the watcher and takes the target out of the loop: no report of it starts after
// this returns. A report already running is not waited for; it calls the callback that is set
// when it reads it, so clear the callback first to silence it.
bool unscheduleFromRunLoop(Target* target, const std::shared_ptr<RunLoop>& loop);

// For tests: from now on the host counts as reachable or not without any lookup; watchers notice
// at once.
void injectReachability(const std::string& host, bool reachable);
// Goes back to real lookups for every host.
void clearInjections();
// Makes scheduling fail from now on.
void failScheduling(bool fail);
// The number of targets scheduled on a run loop now.
std::size_t scheduledTargets();

} // namespace reachability
} // namespace macos_shim
