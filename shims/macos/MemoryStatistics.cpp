/*
 * Derives page counts from a text file of memory figures: hostVmStatistics() picks out two kB
 * values and divides them by the page size. The file's path is shared under a mutex and copied
 * out, so the lock is not held while reading.
 */
#include "shims/macos/MemoryStatistics.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace macos_shim
{
namespace
{

std::mutex g_sourceMutex;
std::string g_source = "/proc/meminfo";

std::string source()
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return g_source;
}

} // namespace

bool pageSize(std::uint64_t& bytes)
{
    const long size = sysconf(_SC_PAGESIZE);
    if (size <= 0)
        return false;
    bytes = static_cast<std::uint64_t>(size);
    return true;
}

bool hostVmStatistics(std::uint64_t& freePages, std::uint64_t& inactivePages)
{
    std::uint64_t page = 0;
    if (!pageSize(page))
        return false;
    std::ifstream in(source());
    if (!in)
        return false;
    bool haveFree = false;
    bool haveInactive = false;
    std::uint64_t freeKb = 0;
    std::uint64_t inactiveKb = 0;
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t value = 0;
        std::string unit;
        if (!(fields >> key >> value))
            continue;
        fields >> unit;
        if (unit != "kB")
            continue;
        // The whole key is compared, so "Inactive(anon):" is not taken for "Inactive:".
        if (key == "MemFree:")
        {
            freeKb = value;
            haveFree = true;
        }
        else if (key == "Inactive:")
        {
            inactiveKb = value;
            haveInactive = true;
        }
    }
    // The outputs are written after this check, so a failed call leaves them untouched.
    if (!haveFree || !haveInactive)
        return false;
    // With 4096-byte pages, 8192 kB gives 2048 pages. Multiplying first keeps the division exact
    // to a whole page; a partial page is dropped.
    freePages = freeKb * 1024 / page;
    inactivePages = inactiveKb * 1024 / page;
    return true;
}

void setMemInfoSource(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = path.empty() ? std::string("/proc/meminfo") : path;
}

} // namespace macos_shim
