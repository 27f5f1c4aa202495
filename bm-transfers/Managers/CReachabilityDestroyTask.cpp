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
    m_checker.reset();
    finish();
}

void CReachabilityDestroyTask::runTask()
{
    {
        Poco::FastMutex::ScopedLock lock(m_lock);
        m_checker.reset();
    }
    finish();
}

void CReachabilityDestroyTask::finish()
{
    std::function<void()> finished;
    finished.swap(m_finished);
    if (finished)
        finished();
}

} // namespace bm_transfers
