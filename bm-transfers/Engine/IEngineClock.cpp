#include "bm-transfers/Engine/IEngineClock.h"

#include <Poco/Clock.h>
#include <Poco/Timestamp.h>

namespace bm_transfers
{

namespace
{

class CSystemEngineClock : public IEngineClock
{
public:
    std::uint64_t monotonicMicroseconds() const override { return static_cast<std::uint64_t>(Poco::Clock().raw()); }
    std::uint64_t wallMicroseconds() const override
    {
        return static_cast<std::uint64_t>(Poco::Timestamp().epochMicroseconds());
    }
};

} // namespace

IEngineClock& IEngineClock::system()
{
    // Never destroyed: the restarter, a process-wide object, reads it while the process exits.
    static IEngineClock* clock = new CSystemEngineClock();
    return *clock;
}

} // namespace bm_transfers
