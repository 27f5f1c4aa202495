#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bremmel
{

// Processes of the application: waiting for an earlier instance to end, and starting a new one.
class ProcessHelper
{
public:
    // How often a wait looks whether the process still runs.
    static constexpr uint32_t kPollIntervalMs = 500;

    // Answers true once no process with `pid` runs, false when `timeoutMs` passed first; a time-out
    // of 0 waits without limit. A pid that names no single process (0, or beyond the system's
    // range, which would mean a process group or every process) has nothing to wait for.
    static bool waitForProcessWithPidToComplete(uint32_t pid, uint32_t timeoutMs);

    // The running executable's absolute path as the system reports it, whatever the folder or the
    // first argument the process was started with. Throws std::runtime_error when it cannot be had.
    static std::string getOwnExecutablePath();

    // Starts `executable` with `args` after it, as they are: no shell, no search of PATH. The new
    // process is not waited for; answers its pid. Throws std::runtime_error when it cannot start.
    static int launchProcess(const std::string& executable, const std::vector<std::string>& args);
};

} // namespace bremmel
