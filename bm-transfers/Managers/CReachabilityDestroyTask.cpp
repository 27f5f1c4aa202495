/*
 * Keeps a reachability checker until it can be deleted under the proxy's lock on a pool thread.
 * The destructor repeats both steps of a run, which find nothing left once done.
 */
#include "bm-transfers/Managers/CReachabilityDestroyTask.h"

#include "Porting/IReachabilityChecker.h"

namespace bm_transfers
{

CReachabilityDestroyTask::CReachabilityDestroyTask(std::unique_ptr<IReachabilityChecker> checker, Poco::FastMutex& lock,
                                                   std::function<void()> finished)
    : Poco::Task("reachability_destroy"), m_checker(std::move(checker)), m_lock(lock), m_finished(std::move(finished))
{}

CReachabilityDestroyTask::~CReachabilityDestroyTask()
{
    // m_lock is not taken here: if the task cannot start, this runs inside retireChecker, and
    // runWakeStartup calls that with the non-recursive lock already held.
    deleteChecker();
    finish();
}

void CReachabilityDestroyTask::runTask()
{
    {
        Poco::FastMutex::ScopedLock lock(m_lock);
        deleteChecker();
    }
    finish();
}

void CReachabilityDestroyTask::deleteChecker()
{
    std::unique_ptr<IReachabilityChecker> checker;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        checker.swap(m_checker);
    }
}

void CReachabilityDestroyTask::finish()
{
    std::function<void()> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        finished.swap(m_finished);
    }
    if (finished)
        finished();
}

} // namespace bm_transfers
