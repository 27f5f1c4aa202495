/*
 * Wraps the system calls for waiting on a process, finding the running executable and spawning a
 * program.
 */
#include "bm-mac/Bremmel-CEF/App/ProcessHelper.h"

#include <Poco/Process.h>
#include <Poco/Thread.h>
#include <Poco/Timestamp.h>

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bremmel
{

bool ProcessHelper::waitForProcessWithPidToComplete(uint32_t pid, uint32_t timeoutMs)
{
    if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX))
        return true;

    const Poco::Timestamp start;
    // Milliseconds to microseconds, widened first: 5000000 ms gives 5000000000, which 32 bits
    // cannot hold.
    const Poco::Timestamp::TimeDiff timeout = static_cast<Poco::Timestamp::TimeDiff>(timeoutMs) * 1000;
    while (Poco::Process::isRunning(static_cast<Poco::Process::PID>(pid)))
    {
        // Checked between sleeps, so a wait may overrun by up to about one interval: a limit of
        // 1200 ms ends at the look near 1500 ms.
        if (timeoutMs != 0 && start.isElapsed(timeout))
            return false;
        Poco::Thread::sleep(kPollIntervalMs);
    }
    return true;
}

std::string ProcessHelper::getOwnExecutablePath()
{
    std::string path(256, '\0');
    for (;;)
    {
        const ssize_t length = ::readlink("/proc/self/exe", &path[0], path.size());
        if (length < 0)
            throw std::runtime_error(std::string("The application's executable cannot be found: ") +
                                     std::strerror(errno));
        // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
        // may be truncated. A path of 300 bytes fills 256, and the second round with 512 returns
        // it whole.
        if (static_cast<size_t>(length) < path.size())
        {
            path.resize(static_cast<size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

int ProcessHelper::launchProcess(const std::string& executable, const std::vector<std::string>& args)
{
    // The pointers refer to the caller's strings, which stay alive through the spawn; the list
    // must end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error code, so errno is not consulted.
    if (result != 0)
        throw std::runtime_error("Failed to start " + executable + ": " + std::strerror(result));
    return static_cast<int>(pid);
}

} // namespace bremmel
