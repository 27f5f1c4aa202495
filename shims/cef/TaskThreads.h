#pragma once

#include "shims/cef/CefTypes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace macos_shim
{
class RunLoopSource;
}

namespace cef_shim
{

// The framework's threads here: the UI thread is the main thread's run loop (RunLoop::main()), fed
// through a source of this layer; the IO thread is a worker that exists between CefInitialize and
// CefShutdown; one timer thread holds delayed tasks until they are due and then posts them.
class TaskThreads
{
public:
    static TaskThreads& instance();

    bool post(CefThreadId thread, std::function<void()> task);
    bool postDelayed(CefThreadId thread, std::function<void()> task, std::chrono::milliseconds delay);
    bool currentlyOn(CefThreadId thread) const;

    void startIo();
    // Discards waiting and delayed tasks and joins the IO and timer threads; called on the UI thread.
    void stop();

    ~TaskThreads();
    TaskThreads(const TaskThreads&) = delete;
    TaskThreads& operator=(const TaskThreads&) = delete;

private:
    TaskThreads();
    void ioLoop();
    void timerLoop();

    struct Delayed
    {
        CefThreadId thread;
        std::function<void()> task;
    };

    std::unique_ptr<macos_shim::RunLoopSource> m_uiSource;
    // m_mutex guards every member below; it is a leaf lock: no task runs or is posted while it is held.
    mutable std::mutex m_mutex;
    std::condition_variable m_ioWake;
    std::condition_variable m_timerWake;
    std::thread m_io;
    std::thread::id m_ioId;
    bool m_ioRunning = false;
    std::deque<std::function<void()>> m_ioQueue;
    std::thread m_timer;
    bool m_timerStop = false;
    std::multimap<std::chrono::steady_clock::time_point, Delayed> m_delayed;
};

} // namespace cef_shim
