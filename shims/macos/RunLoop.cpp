/*
 * Queues work from any thread and runs it, oldest first, on whichever thread runs the loop. A
 * source's signal finds its loop and posts there; the running methods hand each item to dispatch,
 * which releases the loop's mutex while the work runs, so work may post, remove sources or run the
 * loop again, as a modal session does. m_changed is notified when work arrives or finishes and
 * when a stop is asked for. A source's own mutex guards its link to the loop and is not held
 * together with the loop's mutex.
 */
#include "shims/macos/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace macos_shim
{

std::shared_ptr<RunLoop> RunLoop::main()
{
    static const std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

std::shared_ptr<RunLoop> RunLoop::current()
{
    // On Linux the main thread's id equals the process id; other threads get a loop of their own,
    // made on first use.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid())
        return main();
    thread_local const std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

void RunLoop::addSource(RunLoopSource& source)
{
    const std::shared_ptr<RunLoop> previous = source.loop();
    if (previous.get() == this)
        return;
    // A source belongs to one loop at a time, so work still queued on the old loop is dropped, not
    // moved.
    if (previous)
        previous->removeSource(source);
    {
        std::lock_guard<std::mutex> lock(source.m_mutex);
        source.m_loop = weak_from_this();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sources.insert(&source);
}

void RunLoop::removeSource(RunLoopSource& source, bool waitForRunning)
{
    // Dropped work goes after the lock is released: what it holds may call back into the loop.
    std::deque<Item> dropped;
    {
        std::lock_guard<std::mutex> sourceLock(source.m_mutex);
        // The link is cleared only if it still points here, as the source may have joined another
        // loop meanwhile.
        if (source.m_loop.lock().get() == this)
            source.m_loop.reset();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_sources.erase(&source);
    for (auto it = m_queue.begin(); it != m_queue.end();)
    {
        if (it->source == &source)
        {
            dropped.push_back(std::move(*it));
            it = m_queue.erase(it);
        }
        else
            ++it;
    }
    if (!waitForRunning)
        return;
    const std::thread::id self = std::this_thread::get_id();
    // Work running on this very thread is not waited for: a callback that removes its own source
    // would otherwise wait for itself forever.
    m_changed.wait(lock, [&] {
        return std::none_of(m_running.begin(), m_running.end(),
                            [&](const std::pair<RunLoopSource*, std::thread::id>& running) {
                                return running.first == &source && running.second != self;
                            });
    });
}

void RunLoop::post(RunLoopSource* source, std::function<void()> work)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked under the lock removeSource takes, so a signal that looked up the loop just before a
    // removal cannot queue work for a source that is gone.
    if (m_sources.count(source) == 0)
        return;
    m_queue.push_back(Item{source, std::move(work)});
    m_changed.notify_all();
}

void RunLoop::dispatch(std::unique_lock<std::mutex>& lock)
{
    Item item = std::move(m_queue.front());
    m_queue.pop_front();
    const std::pair<RunLoopSource*, std::thread::id> running(item.source, std::this_thread::get_id());
    m_running.push_back(running);
    lock.unlock();

    // Runs on a normal return and on a throw alike, so callers find the mutex held again and the
    // item no longer marked as running. Being declared before `work`, it is destroyed after it.
    struct Finish
    {
        RunLoop& loop;
        std::unique_lock<std::mutex>& lock;
        std::pair<RunLoopSource*, std::thread::id> running;
        ~Finish()
        {
            lock.lock();
            loop.m_running.erase(std::find(loop.m_running.begin(), loop.m_running.end(), running));
            loop.m_changed.notify_all();
        }
    } finish{*this, lock, running};
    // The work and what it holds go before the lock is taken again.
    const std::function<void()> work = std::move(item.work);
    work();
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // `done` may also turn true on another thread, so an idle loop looks again every few ms.
    const auto slice = std::chrono::milliseconds(5);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        // `done` is called without the lock, so it may use the loop itself. It is asked again
        // after each item, so no further work runs once it holds.
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished)
            return true;
        if (m_queue.empty())
        {
            const auto now = std::chrono::steady_clock::now();
            // The limit counts only while the queue is empty; waiting work is run even past the
            // deadline.
            if (now >= deadline)
                break;
            m_changed.wait_until(lock, std::min(deadline, now + slice), [&] { return !m_queue.empty(); });
            continue;
        }
        dispatch(lock);
    }
    lock.unlock();
    return done();
}

std::size_t RunLoop::runPending()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Work posted meanwhile waits for the next call, so work that reposts itself cannot keep this
    // one going: with two items queued, the first posting a third, two run and 2 is returned.
    std::size_t count = m_queue.size();
    std::size_t ran = 0;
    while (count-- > 0 && !m_queue.empty())
    {
        dispatch(lock);
        ++ran;
    }
    return ran;
}

void RunLoop::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        // A stop wins over queued work, which stays for a later run.
        if (m_stop)
            break;
        dispatch(lock);
    }
    // Reset on the way out so the loop can run again; a stop asked for before run() therefore ends
    // that run at once.
    m_stop = false;
}

void RunLoop::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_changed.notify_all();
}

long RunLoop::runModal(const void* session)
{
    return runModal(session, nullptr);
}

long RunLoop::runModal(const void* session, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return runModal(session, &deadline);
}

long RunLoop::runModal(const void* session, const std::chrono::steady_clock::time_point* deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Lives on this call's stack and m_modal holds its address, so it must leave the list before
    // the function returns.
    ModalSession modal{session, false, kModalResponseStop};
    m_modal.push_back(&modal);
    // Work that throws leaves the session too; `lock` is held again by then (see dispatch).
    struct Leave
    {
        std::vector<ModalSession*>& sessions;
        ModalSession* modal;
        ~Leave() { sessions.erase(std::find(sessions.begin(), sessions.end(), modal)); }
    } leave{m_modal, &modal};
    const auto ready = [&] { return modal.stopped || !m_queue.empty(); };
    for (;;)
    {
        // Looked at before the queue, so nothing more is dispatched once the session is stopped.
        // An outer session stopped from inside a nested one returns only after the nested call has
        // ended.
        if (modal.stopped)
            return modal.code;
        if (m_queue.empty())
        {
            if (!deadline)
                m_changed.wait(lock, ready);
            else if (!m_changed.wait_until(lock, *deadline, ready))
                return kModalResponseAbort;
            continue;
        }
        dispatch(lock);
    }
}

bool RunLoop::stopModal(const void* session, long code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Searched from the innermost outwards; skipping stopped sessions lets a second call reach an
    // outer run of the same session.
    for (auto it = m_modal.rbegin(); it != m_modal.rend(); ++it)
    {
        if ((*it)->session == session && !(*it)->stopped)
        {
            (*it)->stopped = true;
            (*it)->code = code;
            m_changed.notify_all();
            return true;
        }
    }
    return false;
}

bool RunLoop::stopModal(long code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_modal.empty())
        return false;
    m_modal.back()->stopped = true;
    m_modal.back()->code = code;
    m_changed.notify_all();
    return true;
}

const void* RunLoop::modalSession()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modal.empty() ? nullptr : m_modal.back()->session;
}

RunLoopSource::~RunLoopSource()
{
    // Queued items and the loop's set refer to the source by address, so they must go before its
    // memory does.
    if (const std::shared_ptr<RunLoop> current = loop())
        current->removeSource(*this);
}

void RunLoopSource::signal(std::function<void()> work)
{
    // Without a loop, or after the loop is gone, the work is silently dropped.
    if (const std::shared_ptr<RunLoop> current = loop())
        current->post(this, std::move(work));
}

std::shared_ptr<RunLoop> RunLoopSource::loop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loop.lock();
}

} // namespace macos_shim
