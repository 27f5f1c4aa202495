#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cef_shim
{

// A browser child process and its debugging pipe: the child reads NUL-terminated messages on its file
// descriptor 3 and writes its own on 4. A reader and a writer thread move the bytes, so no caller ever
// blocks on the child; the child's output goes to a log file. The child leads its own process group,
// which is killed if it does not end when asked.
class DevToolsPipe
{
public:
    // Both run on the reader thread; `onClosed` once, after the last message (the child ended or
    // closed its end).
    using MessageHandler = std::function<void(std::string message)>;
    using ClosedHandler = std::function<void()>;

    DevToolsPipe(MessageHandler onMessage, ClosedHandler onClosed);
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    // The full path of `program` (a path, or a name on PATH) if it can be run; empty otherwise.
    static std::string findProgram(const std::string& program);

    // Starts `executable` with `arguments` (argv without a shell); its stdout and stderr are appended
    // to `logFile` (none: discarded). False with `error` set when it cannot be started.
    bool start(const std::string& executable, const std::vector<std::string>& arguments, const std::string& logFile,
               std::string& error);
    // Queues one message; dropped once the pipe is closed.
    void send(std::string message);
    // Lets the writer finish what is queued, waits up to `grace` for the child to end, then kills its
    // process group; reaps the child and joins both threads. Safe to call more than once.
    void stop(std::chrono::milliseconds grace);
    // Kills the child's process group now (a child that stopped answering); stop() still reaps it.
    void kill();
    pid_t pid() const { return m_pid; }

private:
    void readLoop();
    void writeLoop();
    void wake();

    const MessageHandler m_onMessage;
    const ClosedHandler m_onClosed;
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    // Written to wake both threads out of poll() when the pipe stops.
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_reader;
    std::thread m_writer;
    // m_mutex guards the queue and the flags below.
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<std::string> m_queue;
    bool m_closing = false;
    bool m_writerDone = false;
    bool m_reaped = false;
};

} // namespace cef_shim
