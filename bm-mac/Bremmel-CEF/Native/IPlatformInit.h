#pragma once

namespace bremmel
{

// Platform start-up that has to wait until the first browser exists: crash reporting, the Services
// provider and the notification permission check.
class IPlatformInit
{
public:
    virtual ~IPlatformInit() = default;
    // A new platform object, owned by the caller.
    static IPlatformInit* create();
    // Runs the start-up once; failures are logged, never thrown.
    virtual void init() = 0;
};

} // namespace bremmel
