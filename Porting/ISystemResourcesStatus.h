#pragma once

#include <cstdint>

namespace bm_transfers
{

// What the system can tell about its resources; today the memory that could be had at once.
class ISystemResourcesStatus
{
public:
    struct MemoryInfo
    {
        // Free plus inactive memory, in bytes.
        std::uint64_t availableMemory = 0;
    };

    virtual ~ISystemResourcesStatus() = default;

    // Fills `info`; false when the system could not be asked.
    virtual bool getMemoryInfo(MemoryInfo& info) = 0;

    // A new platform object; the caller owns it.
    static ISystemResourcesStatus* create();
};

} // namespace bm_transfers
