#pragma once

namespace macos_shim
{

// The application's Services provider (the object the Services menu's requests go to) and the
// system's list of dynamic services. Here both are recorded for tests. Thread-safe.
namespace services
{

// NSApp's delegate (set by the application at launch), the object it makes its Services provider.
// Not owned; may be null.
void setApplicationDelegate(void* delegate);
void* applicationDelegate();

// Not owned; null removes the provider.
void setServicesProvider(void* provider);
void* servicesProvider();
// Asks the system to read the Services declarations again.
void updateDynamicServices();

// The test side: how many times updateDynamicServices ran since the last reset.
int dynamicServicesUpdates();
// Drops the application delegate, the provider and the count.
void reset();

} // namespace services

} // namespace macos_shim
