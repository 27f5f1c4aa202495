/*
 * Starts programs detached from this process and reads the flags of items on disk. Opening a URL
 * builds an argument vector for xdg-open and hands it to the launcher set by setLauncher, or to
 * startDetached when none is set. startDetached resolves the program, forks twice and learns
 * through a pipe whether exec worked. The launcher is shared state and is read and replaced under
 * a mutex.
 */
#include "shims/macos/Workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace macos_shim
{

namespace
{

// Guards g_launcher, which is empty while the default launcher is in use.
std::mutex g_launcherMutex;
Launcher g_launcher;

// The program's file: the name itself when it holds a "/", else the first executable of that name
// on PATH.
std::string findProgram(const std::string& name)
{
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty PATH entry stands for the current folder: "/bin::/usr/bin" is searched as
        // "/bin", "." and "/usr/bin".
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat info
        {
        };
        // Folders usually carry the execute permission too, so access alone would accept a folder
        // of that name.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

} // namespace

Launcher setLauncher(Launcher launcher)
{
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    Launcher previous = std::move(g_launcher);
    g_launcher = std::move(launcher);
    return previous;
}

bool startDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    const std::string program = findProgram(argv[0]);
    if (program.empty())
        return false;

    // Everything the child needs is made before fork: after it only async-signal-safe calls follow.
    std::vector<char*> args;
    // The pointers refer to the strings of argv, which must stay unchanged until the forks are
    // done. The const_cast is there because execv takes char* const[].
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // execv finds the end of the arguments by this null pointer.
    args.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; it closes on a successful one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0)
    {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0)
    {
        const pid_t grandchild = fork();
        if (grandchild == 0)
        {
            // A session of its own detaches the program from this process's terminal and process
            // group.
            setsid();
            execv(program.c_str(), args.data());
            const int error = errno;
            ssize_t ignored = write(report[1], &error, sizeof(error));
            (void)ignored;
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be flushed a second time.
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }

    // The parent's own write end has to be closed, or the read below would not see the end of the
    // pipe after a successful exec.
    close(report[1]);
    int status = 0;
    // The child ends right after its fork, so this wait is short; it reaps the child and tells
    // whether the second fork worked.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {}
    int execError = 0;
    ssize_t got;
    do
    {
        got = read(report[0], &execError, sizeof(execError));
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // Reading 0 bytes means that exec closed the pipe, so the program is running. A failed exec
    // delivers the bytes of its errno instead.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool openWithDefaultApplication(const std::string& url)
{
    Launcher launcher;
    {
        std::lock_guard<std::mutex> lock(g_launcherMutex);
        // Copied so that the launcher runs without the lock held; it may then call setLauncher
        // itself without a deadlock.
        launcher = g_launcher;
    }
    const std::vector<std::string> argv = {"xdg-open", url};
    return launcher ? launcher(argv) : startDetached(argv);
}

int copyItemInfoForPath(const std::string& path, bool isDirectory, unsigned whichInfo, unsigned& flags)
{
    flags = 0;
    struct stat info
    {
    };
    if (path.empty() || stat(path.c_str(), &info) != 0)
        return -43;
    // Without this request bit the call still succeeds for an existing item, but flags stays 0.
    if (!(whichInfo & kLSRequestAllFlags))
        return 0;
    if (S_ISDIR(info.st_mode) || isDirectory)
        flags |= kLSItemInfoIsContainer;
    else if (S_ISREG(info.st_mode))
        flags |= kLSItemInfoIsPlainFile;

    size_t end = path.size();
    // Trailing slashes are left out of the name: for "/a/.b//" end goes from 7 to 5, the last
    // slash before it is at 2, and the name is ".b". Stopping at 1 keeps "/" from shrinking to
    // nothing.
    while (end > 1 && path[end - 1] == '/')
        --end;
    const size_t slash = path.rfind('/', end - 1);
    const std::string name =
        path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
    // "." and ".." are folder references, not hidden names.
    if (name.size() > 1 && name[0] == '.' && name != "..")
        flags |= kLSItemInfoIsInvisible;
    return 0;
}

} // namespace macos_shim
