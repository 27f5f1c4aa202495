/*
 * Runs tasks by thread id: UI and renderer tasks go to a run loop source on the main thread, IO
 * tasks to a queue that one worker drains, and delayed ones wait in a map sorted by due time until
 * the timer thread passes them to post. One mutex covers the queue, the map and the thread state,
 * with a condition variable to wake each thread. IO tasks are refused before startIo and after
 * stop, which ends both threads and drops what still waits.
 */
#include "shims/cef/TaskThreads.h"

#include "shims/cef/CefTask.h"
#include "shims/macos/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace cef_shim
{

namespace
{

bool onMainThread()
{
    // On Linux the first thread's kernel id equals the process id.
    return static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
}

class ClosureTask : public CefTask
{
public:
    explicit ClosureTask(std::function<void()> closure) : m_closure(std::move(closure)) {}
    void Execute() override
    {
        if (m_closure)
            m_closure();
    }

private:
    std::function<void()> m_closure;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};

} // namespace

TaskThreads& TaskThreads::instance()
{
    static TaskThreads threads;
    return threads;
}

TaskThreads::TaskThreads() : m_uiSource(new macos_shim::RunLoopSource())
{
    // The main loop is made first, so it outlives this object and its source.
    macos_shim::RunLoop::main()->addSource(*m_uiSource);
}

TaskThreads::~TaskThreads()
{
    stop();
}

bool TaskThreads::post(CefThreadId thread, std::function<void()> task)
{
    if (!task)
        return false;
    if (thread == TID_UI || thread == TID_RENDERER)
    {
        m_uiSource->signal(std::move(task));
        return true;
    }
    if (thread != TID_IO)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ioRunning)
        return false;
    m_ioQueue.push_back(std::move(task));
    m_ioWake.notify_one();
    return true;
}

bool TaskThreads::postDelayed(CefThreadId thread, std::function<void()> task, std::chrono::milliseconds delay)
{
    if (!task)
        return false;
    if (thread != TID_UI && thread != TID_RENDERER && thread != TID_IO)
        return false;
    // Has to come before the lock: post takes m_mutex itself for IO tasks, and the mutex is not
    // recursive.
    if (delay.count() <= 0)
        return post(thread, std::move(task));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (thread == TID_IO && !m_ioRunning)
        return false;
    // The first delayed task starts the timer thread, and so does the first one after stop, which
    // leaves m_timer empty.
    if (!m_timer.joinable())
    {
        m_timerStop = false;
        m_timer = std::thread([this] { timerLoop(); });
    }
    m_delayed.emplace(std::chrono::steady_clock::now() + delay, Delayed{thread, std::move(task)});
    // Needed even while the timer sleeps towards another task: waiting for one due in 500 ms, it
    // must shorten its wait for one due in 20 ms.
    m_timerWake.notify_one();
    return true;
}

bool TaskThreads::currentlyOn(CefThreadId thread) const
{
    if (thread == TID_UI || thread == TID_RENDERER)
        return onMainThread();
    if (thread != TID_IO)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ioRunning && std::this_thread::get_id() == m_ioId;
}

void TaskThreads::startIo()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ioRunning)
        return;
    m_ioRunning = true;
    // The worker needs m_mutex first, so m_ioId is set before a task can ask currentlyOn.
    m_io = std::thread([this] { ioLoop(); });
    m_ioId = m_io.get_id();
}

void TaskThreads::ioLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_ioWake.wait(lock, [&] { return !m_ioRunning || !m_ioQueue.empty(); });
        // Tested before the queue is read, so tasks still queued at a stop are left for stop to
        // discard.
        if (!m_ioRunning)
            return;
        std::function<void()> task = std::move(m_ioQueue.front());
        m_ioQueue.pop_front();
        lock.unlock();
        task();
        // Destroys what the task captured while unlocked, since a destructor may post again and
        // would deadlock on m_mutex.
        task = nullptr;
        lock.lock();
    }
}

void TaskThreads::timerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_timerStop)
    {
        if (m_delayed.empty())
        {
            m_timerWake.wait(lock, [&] { return m_timerStop || !m_delayed.empty(); });
            continue;
        }
        // A copy, because the wait releases the lock and the map may change meanwhile.
        const auto due = m_delayed.begin()->first;
        if (std::chrono::steady_clock::now() < due)
        {
            m_timerWake.wait_until(lock, due);
            continue;
        }
        std::vector<Delayed> ready;
        const auto now = std::chrono::steady_clock::now();
        while (!m_delayed.empty() && m_delayed.begin()->first <= now)
        {
            ready.push_back(std::move(m_delayed.begin()->second));
            m_delayed.erase(m_delayed.begin());
        }
        // post locks m_mutex for IO tasks, so the due ones are moved out first and handed over
        // unlocked, earliest first.
        lock.unlock();
        for (Delayed& item : ready)
            post(item.thread, std::move(item.task));
        ready.clear();
        lock.lock();
    }
}

void TaskThreads::stop()
{
    // Swapped into locals so the joins run without the lock, which both threads need in order to
    // see their stop flags. A task already running finishes first, so a call from the IO or timer
    // thread would have that thread join itself.
    std::thread io;
    std::thread timer;
    std::deque<std::function<void()>> ioQueue;
    std::multimap<std::chrono::steady_clock::time_point, Delayed> delayed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ioRunning = false;
        m_timerStop = true;
        io.swap(m_io);
        timer.swap(m_timer);
        m_ioWake.notify_all();
        m_timerWake.notify_all();
    }
    if (io.joinable())
        io.join();
    if (timer.joinable())
        timer.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ioQueue.swap(m_ioQueue);
        delayed.swap(m_delayed);
        m_ioId = std::thread::id();
    }
    // What the discarded tasks hold goes after the lock; the UI queue loses its waiting work too.
    ioQueue.clear();
    delayed.clear();
    const std::shared_ptr<macos_shim::RunLoop> main = macos_shim::RunLoop::main();
    main->removeSource(*m_uiSource);
    // Added back so that UI tasks can still be posted after a stop.
    main->addSource(*m_uiSource);
}

} // namespace cef_shim

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure)
{
    return new cef_shim::ClosureTask(std::move(closure));
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task)
{
    if (!task)
        return false;
    // The capture holds a reference, so the task lives until it has run or is discarded.
    return cef_shim::TaskThreads::instance().post(threadId, [task] { task->Execute(); });
}

bool CefPostTask(CefThreadId threadId, std::function<void()> closure)
{
    return cef_shim::TaskThreads::instance().post(threadId, std::move(closure));
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, std::int64_t delayMs)
{
    if (!task)
        return false;
    return cef_shim::TaskThreads::instance().postDelayed(
        threadId, [task] { task->Execute(); }, std::chrono::milliseconds(delayMs));
}

bool CefPostDelayedTask(CefThreadId threadId, std::function<void()> closure, std::int64_t delayMs)
{
    return cef_shim::TaskThreads::instance().postDelayed(threadId, std::move(closure),
                                                         std::chrono::milliseconds(delayMs));
}

bool CefCurrentlyOn(CefThreadId threadId)
{
    return cef_shim::TaskThreads::instance().currentlyOn(threadId);
}
