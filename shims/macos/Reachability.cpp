#include "shims/macos/Reachability.h"

#include "shims/macos/RunLoop.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace macos_shim
{
namespace reachability
{

namespace
{

const std::chrono::seconds kPollInterval(2);

// g_mutex guards the injections, the generation counter, the failure switch, the scheduled count
// and every target's stop flag; watchers wait on g_changed.
std::mutex g_mutex;
std::condition_variable g_changed;
std::map<std::string, bool> g_injected;
unsigned long g_generation = 0;
bool g_failScheduling = false;
std::size_t g_scheduled = 0;

} // namespace

// What a report needs; shared with every report on its way, so a report that runs while the target
// is released reads a cleared callback instead of freed memory.
struct TargetCallback
{
    std::mutex mutex;
    Callback callback = nullptr;
    void* info = nullptr;
};

struct Target
{
    std::string host;
    const std::shared_ptr<TargetCallback> callback = std::make_shared<TargetCallback>();

    // mutex guards loop, haveLast and last.
    std::mutex mutex;
    std::shared_ptr<RunLoop> loop;
    bool haveLast = false;
    Flags last = 0;

    RunLoopSource source;
    std::thread watcher;
    // Guarded by g_mutex: the stop request, and the injection generation the flags in `last`
    // were taken at.
    bool stop = false;
    unsigned long generation = 0;
};

namespace
{

bool routeExists(const addrinfo& address)
{
    const int fd = socket(address.ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_storage target{};
    std::memcpy(&target, address.ai_addr, address.ai_addrlen);
    // A port is needed to connect; nothing is sent.
    if (target.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(target).sin_port = htons(9);
    else if (target.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(target).sin6_port = htons(9);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&target), address.ai_addrlen) == 0;
    close(fd);
    return connected;
}

Flags evaluate(const std::string& host)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto injected = g_injected.find(host);
        if (injected != g_injected.end())
            return injected->second ? kFlagReachable : 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return 0;
    Flags flags = 0;
    for (const addrinfo* address = found; address && flags == 0; address = address->ai_next)
    {
        if (routeExists(*address))
            flags = kFlagReachable;
    }
    freeaddrinfo(found);
    return flags;
}

// Reports a change through the target's run loop. Unscheduling drops waiting reports; one that
// already runs touches only the shared callback record, never the target.
void report(Target* target, Flags flags)
{
    const std::shared_ptr<TargetCallback> shared = target->callback;
    target->source.signal([shared, target, flags] {
        Callback callback = nullptr;
        void* info = nullptr;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            callback = shared->callback;
            info = shared->info;
        }
        if (callback)
            callback(target, flags, info);
    });
}

void watch(Target* target)
{
    unsigned long seen = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        seen = target->generation;
    }
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            g_changed.wait_for(lock, kPollInterval, [&] { return target->stop || g_generation != seen; });
            if (target->stop)
                return;
            seen = g_generation;
        }
        const Flags flags = evaluate(target->host);
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(target->mutex);
            // Without a first look the first evaluation is the point changes are counted from.
            changed = target->haveLast && flags != target->last;
            target->haveLast = true;
            target->last = flags;
        }
        if (changed)
            report(target, flags);
    }
}

bool isHostName(const char* host)
{
    if (!host || !*host)
        return false;
    std::size_t length = 0;
    for (const char* p = host; *p; ++p, ++length)
    {
        const auto ch = static_cast<unsigned char>(*p);
        if (ch <= ' ' || ch == 0x7f || length >= 1024)
            return false;
    }
    return true;
}

} // namespace

Target* createWithName(const char* host)
{
    if (!isHostName(host))
        return nullptr;
    Target* target = new Target;
    target->host = host;
    return target;
}

void release(Target* target)
{
    if (!target)
        return;
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        loop = target->loop;
    }
    if (loop)
        unscheduleFromRunLoop(target, loop);
    delete target;
}

bool getFlags(Target* target, Flags& flags)
{
    if (!target)
        return false;
    {
        // Injections from here on count as changes for the watcher.
        std::lock_guard<std::mutex> lock(g_mutex);
        target->generation = g_generation;
    }
    flags = evaluate(target->host);
    std::lock_guard<std::mutex> lock(target->mutex);
    target->haveLast = true;
    target->last = flags;
    return true;
}

bool setCallback(Target* target, Callback callback, void* info)
{
    if (!target)
        return false;
    std::lock_guard<std::mutex> lock(target->callback->mutex);
    target->callback->callback = callback;
    target->callback->info = callback ? info : nullptr;
    return true;
}

bool scheduleWithRunLoop(Target* target, const std::shared_ptr<RunLoop>& loop)
{
    if (!target || !loop)
        return false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_failScheduling)
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->loop)
            return target->loop == loop;
        target->loop = loop;
    }
    loop->addSource(target->source);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        target->stop = false;
        ++g_scheduled;
    }
    target->watcher = std::thread(watch, target);
    return true;
}

bool unscheduleFromRunLoop(Target* target, const std::shared_ptr<RunLoop>& loop)
{
    if (!target || !loop)
        return false;
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->loop != loop)
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        target->stop = true;
        --g_scheduled;
    }
    g_changed.notify_all();
    if (target->watcher.joinable())
        target->watcher.join();
    // A report running now is not waited for: it may be inside a subscriber that waits for the
    // thread unscheduling the target.
    loop->removeSource(target->source, false);
    std::lock_guard<std::mutex> lock(target->mutex);
    target->loop.reset();
    return true;
}

void injectReachability(const std::string& host, bool reachable)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_injected[host] = reachable;
        ++g_generation;
    }
    g_changed.notify_all();
}

void clearInjections()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_injected.clear();
        g_failScheduling = false;
        ++g_generation;
    }
    g_changed.notify_all();
}

void failScheduling(bool fail)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failScheduling = fail;
}

std::size_t scheduledTargets()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_scheduled;
}

} // namespace reachability
} // namespace macos_shim
