#pragma once

#include <Poco/Mutex.h>
#include <Poco/Task.h>

#include <functional>
#include <memory>
#include <mutex>

namespace bm_transfers
{

class IReachabilityChecker;

// Deletes a finished wake-up check's reachability checker on a pool thread, never inside the checker's
// own notification. It takes the manager proxy's lock for the deletion, so it waits for a sleep or wake
// handler that is running. The proxy waits for its tasks (through `finished`) before its lock goes.
class CReachabilityDestroyTask : public Poco::Task
{
public:
    // finished is called once, when the checker is gone: at the end of the run, or from the destructor
    // when the task never ran.
    CReachabilityDestroyTask(std::unique_ptr<IReachabilityChecker> checker, Poco::FastMutex& lock,
                             std::function<void()> finished = std::function<void()>());
    ~CReachabilityDestroyTask() override;

    void runTask() override;

private:
    void finish();
    void deleteChecker();

    // m_mutex guards m_checker and m_finished: the last reference to a task that has run may be let go
    // on another thread (the one that started it), whose destructor then reads them.
    std::mutex m_mutex;
    std::unique_ptr<IReachabilityChecker> m_checker;
    Poco::FastMutex& m_lock;
    std::function<void()> m_finished;
};

} // namespace bm_transfers
