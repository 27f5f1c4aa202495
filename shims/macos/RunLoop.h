#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace macos_shim
{

class RunLoopSource;

// A thread's run loop: work that sources post waits here until the owning thread runs the loop.
// Power messages and reachability changes arrive through it. The application runs its main
// thread's loop; tests run theirs with a bounded wait.
class RunLoop : public std::enable_shared_from_this<RunLoop>
{
public:
    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop, made on first use. The process's main thread always gets main().
    static std::shared_ptr<RunLoop> current();
    // The main thread's loop.
    static std::shared_ptr<RunLoop> main();

    // Work the source posts from now on lands in this loop. A source sits in one loop at a time.
    void addSource(RunLoopSource& source);
    // Drops the source's waiting work; nothing of the source starts afterwards. With
    // `waitForRunning`, and unless called from inside that work, also waits until work of the
    // source that runs right now has returned.
    void removeSource(RunLoopSource& source, bool waitForRunning = true);

    // Runs posted work on the calling thread until `done` holds (checked after each item and every
    // few milliseconds while idle) or the limit passes; answers whether `done` held.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
    // Runs the work already waiting, without waiting for more; answers how many items ran.
    std::size_t runPending();
    // Runs posted work until stop() is called (from any thread, or from inside the work); a stop()
    // that comes before run() ends the next run() at once.
    void run();
    void stop();

    // Modal sessions, the application's modal loop. runModal runs posted work on the calling
    // thread, nested inside whatever runs there now, until stopModal ends `session` (any pointer
    // that names it, such as its window); it answers the code given to stopModal. Sessions stack:
    // a stop for a session further out ends it once the sessions inside it have returned. The
    // bounded form gives up when the limit passes and answers kModalResponseAbort. stop() does not
    // end a modal session.
    static constexpr long kModalResponseStop = -1000;
    static constexpr long kModalResponseAbort = -1001;
    long runModal(const void* session);
    long runModal(const void* session, std::chrono::milliseconds limit);
    // Ends the innermost running session named `session` (from any thread, or from inside its
    // work); a session that is not running is left alone, and a later runModal is not affected.
    // Answers whether a session was ended.
    bool stopModal(const void* session, long code = kModalResponseStop);
    // Ends the innermost running session, whatever it is; answers whether there was one.
    bool stopModal(long code = kModalResponseStop);
    // The innermost running session, or null.
    const void* modalSession();

private:
    friend class RunLoopSource;

    struct Item
    {
        RunLoopSource* source;
        std::function<void()> work;
    };

    // Queues work of a source that is in this loop; work of any other source is dropped.
    void post(RunLoopSource* source, std::function<void()> work);
    struct ModalSession
    {
        const void* session;
        bool stopped;
        long code;
    };

    // Takes one item and runs it; `lock` is held on entry and on return.
    void dispatch(std::unique_lock<std::mutex>& lock);
    long runModal(const void* session, const std::chrono::steady_clock::time_point* deadline);

    // m_mutex guards every member below; it is taken after a source's own mutex, never before.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_queue;
    std::set<RunLoopSource*> m_sources;
    // The sources whose work runs right now (nested runs stack up), with their threads.
    std::vector<std::pair<RunLoopSource*, std::thread::id>> m_running;
    // The running modal sessions, innermost last; each lives on the stack of its runModal.
    std::vector<ModalSession*> m_modal;
    bool m_stop = false;
};

// Something that delivers work into a run loop once it has been added to one.
class RunLoopSource
{
public:
    RunLoopSource() = default;
    // Leaves its loop first (see RunLoop::removeSource).
    ~RunLoopSource();
    RunLoopSource(const RunLoopSource&) = delete;
    RunLoopSource& operator=(const RunLoopSource&) = delete;

    // Hands work to the loop the source is in; dropped while it is in none.
    void signal(std::function<void()> work);
    // The loop the source is in, or null.
    std::shared_ptr<RunLoop> loop();

private:
    friend class RunLoop;

    // m_mutex guards m_loop.
    std::mutex m_mutex;
    std::weak_ptr<RunLoop> m_loop;
};

} // namespace macos_shim
