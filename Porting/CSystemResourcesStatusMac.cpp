/*
 * Works out the available memory from the system's page counts and page size.
 */
#include "Porting/CSystemResourcesStatusMac.h"

#include "shims/macos/MemoryStatistics.h"

namespace bm_transfers
{

ISystemResourcesStatus* ISystemResourcesStatus::create()
{
    return new CSystemResourcesStatusMac;
}

bool CSystemResourcesStatusMac::getMemoryInfo(MemoryInfo& info)
{
    std::uint64_t pageSize = 0;
    if (!macos_shim::pageSize(pageSize))
        return false;
    std::uint64_t freePages = 0;
    std::uint64_t inactivePages = 0;
    if (!macos_shim::hostVmStatistics(freePages, inactivePages))
        return false;
    // Written only after both queries succeed, so a false return leaves `info` untouched; 1000
    // free and 500 inactive pages of 4096 bytes give 6144000.
    info.availableMemory = (freePages + inactivePages) * pageSize;
    return true;
}

} // namespace bm_transfers
