/*
 * Keeps two borrowed pointers and a counter in one process-wide record, so that what the
 * application set can be read back later. The public functions each hold the record's mutex just
 * for their own read or write, so calls may come from several threads, but the lock does not keep
 * a returned pointer's object alive.
 */
#include "shims/macos/ServicesProvider.h"

#include <mutex>

namespace macos_shim
{
namespace services
{

namespace
{

struct Services
{
    std::mutex mutex;
    void* applicationDelegate = nullptr;
    void* provider = nullptr;
    int updates = 0;
};

Services& registry()
{
    // Allocated once and never deleted, so the mutex stays usable for code that still calls in
    // while the process exits.
    static Services* const instance = new Services;
    return *instance;
}

} // namespace

void setApplicationDelegate(void* delegate)
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.applicationDelegate = delegate;
}

void* applicationDelegate()
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.applicationDelegate;
}

void setServicesProvider(void* provider)
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.provider = provider;
}

void* servicesProvider()
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.provider;
}

void updateDynamicServices()
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.updates;
}

int dynamicServicesUpdates()
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.updates;
}

void reset()
{
    Services& s = registry();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.applicationDelegate = nullptr;
    s.provider = nullptr;
    s.updates = 0;
}

} // namespace services
} // namespace macos_shim
