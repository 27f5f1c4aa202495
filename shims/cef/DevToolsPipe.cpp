/*
 * Runs a child process and exchanges NUL-terminated messages with it over two pipes, using one
 * thread per direction. start() makes the pipes, spawns the child and then starts the threads.
 * send() only queues a message; writeLoop() drains the queue, while readLoop() cuts the incoming
 * bytes into messages for the handler. A third pipe exists only to end the threads' polls. stop()
 * depends on its order: drain the queue, wait for the child or kill it, wake and join the threads,
 * then close the descriptors they used.
 */
#include "shims/cef/DevToolsPipe.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cef_shim
{

namespace
{

// Moves a descriptor above the ones the child is given (0 to 4), close-on-exec.
int highDescriptor(int fd)
{
    // A failed open passes through with errno untouched, so callers need only one check, after
    // this call.
    if (fd < 0)
        return fd;
    // Low numbers would clash with the dup2 steps in start(): if the child's write end were itself
    // 3, putting the read end on 3 would replace it before it was copied to 4.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

bool makePipe(int& readEnd, int& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = highDescriptor(fds[0]);
    writeEnd = highDescriptor(fds[1]);
    return readEnd >= 0 && writeEnd >= 0;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool runnable(const std::string& path)
{
    // The regular-file test is needed because access() with X_OK also succeeds on a directory that
    // may be searched.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

DevToolsPipe::DevToolsPipe(MessageHandler onMessage, ClosedHandler onClosed)
    : m_onMessage(std::move(onMessage)), m_onClosed(std::move(onClosed))
{}

DevToolsPipe::~DevToolsPipe()
{
    stop(std::chrono::milliseconds(0));
}

std::string DevToolsPipe::findProgram(const std::string& program)
{
    if (program.empty())
        return std::string();
    if (program.find('/') != std::string::npos)
        return runnable(program) ? program : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The test is <= so that an empty last entry counts: in "/bin:" the search resumes at 5, which
    // is the size, and tries the current directory.
    while (start <= dirs.size())
    {
        const std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + program;
        if (runnable(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::string();
}

bool DevToolsPipe::start(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::string& logFile, std::string& error)
{
    int childRead = -1;
    int childWrite = -1;
    if (!makePipe(childRead, m_toChild) || !makePipe(m_fromChild, childWrite) || !makePipe(m_wakeRead, m_wakeWrite))
    {
        error = std::string("cannot make the debugging pipe: ") + std::strerror(errno);
        closeFd(childRead);
        closeFd(childWrite);
        return false;
    }
    // With O_NONBLOCK a full pipe gives EAGAIN, so the writer can poll for the wake byte too
    // instead of hanging inside write(). The child's read end keeps its own mode.
    fcntl(m_toChild, F_SETFL, fcntl(m_toChild, F_GETFL) | O_NONBLOCK);
    int logFd = logFile.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    logFd = highDescriptor(logFd);
    if (logFd < 0)
    {
        error = "cannot open the browser log file: " + std::string(std::strerror(errno));
        closeFd(childRead);
        closeFd(childWrite);
        return false;
    }

    // The actions run in the child in the order added. dup2 clears close-on-exec on the copies, so
    // 1 to 4 survive the exec.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    posix_spawn_file_actions_adddup2(&actions, childRead, 3);
    posix_spawn_file_actions_adddup2(&actions, childWrite, 4);
    // Nothing else of this process (sockets, files, the other pipe ends) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A child inherits blocked and ignored signals. The empty mask and the default SIGPIPE keep
    // this process's own signal settings out of it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child's pid its group id too, which is what lets kill() and stop() signal
    // the whole group with -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number, hence strerror(result) below, and does not search PATH
    // for the executable.
    const int result = posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends must be closed here: while this process held the write end, readLoop()
    // would see no end of file when the child exits.
    closeFd(childRead);
    closeFd(childWrite);
    closeFd(logFd);
    if (result != 0)
    {
        error = "cannot start " + executable + ": " + std::strerror(result);
        closeFd(m_toChild);
        closeFd(m_fromChild);
        closeFd(m_wakeRead);
        closeFd(m_wakeWrite);
        return false;
    }
    m_pid = pid;
    m_reader = std::thread([this] { readLoop(); });
    m_writer = std::thread([this] { writeLoop(); });
    return true;
}

void DevToolsPipe::send(std::string message)
{
    message.push_back('\0');
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once the writer has ended nothing drains the queue, so a message added then would only
        // pile up.
        if (m_closing || m_writerDone || m_pid < 0)
            return;
        m_queue.push_back(std::move(message));
    }
    m_queued.notify_all();
}

void DevToolsPipe::wake()
{
    if (m_wakeWrite >= 0)
    {
        // The byte is never read back, so the pipe stays readable and this one write wakes both
        // threads.
        const char byte = 1;
        while (::write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR)
        {}
    }
}

void DevToolsPipe::readLoop()
{
    std::string pending;
    char buffer[65536];
    for (;;)
    {
        pollfd fds[2] = {{m_fromChild, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        // The wake byte wins over data: messages still unread in the pipe at that moment are
        // dropped.
        if (fds[1].revents != 0)
            break;
        const ssize_t got = ::read(m_fromChild, buffer, sizeof(buffer));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        // A read may end anywhere. "ab\0cd" delivers "ab" and keeps "cd"; a following "e\0" then
        // completes "cde".
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0', start))
        {
            m_onMessage(pending.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    // Runs on every way out of the loop, also during stop(). The handler must not call stop()
    // itself, as this thread would then join itself.
    m_onClosed();
}

void DevToolsPipe::writeLoop()
{
    // A child that has gone makes write() fail with EPIPE; the signal is kept off this process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    bool failed = false;
    for (;;)
    {
        std::string message;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Closing alone does not end the loop: messages already queued are still taken, and
            // the break comes when the queue is empty.
            m_queued.wait(lock, [&] { return !m_queue.empty() || m_closing; });
            if (m_queue.empty())
                break;
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        std::size_t written = 0;
        while (written < message.size() && !failed)
        {
            const ssize_t n = ::write(m_toChild, message.data() + written, message.size() - written);
            if (n > 0)
            {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The pipe is full: wait until the child reads some or stop() wakes the thread, in
            // which case the rest of the message is given up.
            if (n < 0 && errno == EAGAIN)
            {
                pollfd fds[2] = {{m_toChild, POLLOUT, 0}, {m_wakeRead, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                    failed = true;
                else if (fds[1].revents != 0)
                    failed = true;
                continue;
            }
            failed = true;
        }
        if (failed)
            break;
    }
    if (failed)
    {
        // The blocked SIGPIPE is still pending on this thread; it is taken off here with a zero
        // timeout.
        const timespec now = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) > 0)
        {}
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writerDone = true;
        m_queue.clear();
    }
    m_queued.notify_all();
}

void DevToolsPipe::kill()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pid > 0 && !m_reaped)
        ::kill(-m_pid, SIGKILL);
}

void DevToolsPipe::stop(std::chrono::milliseconds grace)
{
    if (m_pid < 0)
        return;
    // One deadline covers both waits: with 5000 ms of grace and 1000 spent on the queue, the child
    // has 4000 left to exit.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closing = true;
        m_queued.notify_all();
        m_queued.wait_until(lock, deadline, [&] { return m_writerDone; });
    }
    bool exited = false;
    for (;;)
    {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended.
        if (done == m_pid || (done < 0 && errno == ECHILD))
        {
            exited = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited)
    {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR)
        {}
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reaped = true;
    }
    wake();
    if (m_writer.joinable())
        m_writer.join();
    if (m_reader.joinable())
        m_reader.join();
    // The descriptors are closed only after the joins; a loop still running could otherwise use a
    // number already given to another file.
    closeFd(m_toChild);
    closeFd(m_fromChild);
    closeFd(m_wakeRead);
    closeFd(m_wakeWrite);
    m_pid = -1;
}

} // namespace cef_shim
