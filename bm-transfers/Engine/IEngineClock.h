#pragma once

#include <cstdint>

namespace bm_transfers
{

// The time sources of the progress trackers and the failed-groups restarter. Durations are measured on
// the monotonic clock, so a change of the system time neither stretches nor skips them; the wall clock
// only dates what the user sees (an end time, a log line). Tests hand in a clock they move themselves.
class IEngineClock
{
public:
    virtual ~IEngineClock() = default;

    // Microseconds on a clock that never goes back; its origin is arbitrary.
    virtual std::uint64_t monotonicMicroseconds() const = 0;
    // Microseconds since the Unix epoch.
    virtual std::uint64_t wallMicroseconds() const = 0;

    // The system's clocks; the object lives until the process ends.
    static IEngineClock& system();
};

} // namespace bm_transfers
