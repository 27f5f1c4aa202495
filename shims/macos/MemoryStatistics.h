#pragma once

#include <cstdint>
#include <string>

namespace macos_shim
{

// The size of one memory page in bytes; false when the system cannot say.
bool pageSize(std::uint64_t& bytes);

// The counts of free and inactive pages, read from the memory-information source ("/proc/meminfo":
// MemFree and Inactive, in kB, turned into pages). False when the source cannot be read or lacks
// either line.
bool hostVmStatistics(std::uint64_t& freePages, std::uint64_t& inactivePages);

// Reads the memory information from another file from now on; an empty path goes back to
// "/proc/meminfo". For tests.
void setMemInfoSource(const std::string& path);

} // namespace macos_shim
