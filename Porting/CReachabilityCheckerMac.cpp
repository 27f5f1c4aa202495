#include "Porting/CReachabilityCheckerMac.h"

#include "Porting/CPortingLibMac.h"
#include "Porting/CReachabilityCheckerRegistry.h"

#include "shims/macos/RunLoop.h"

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace bm_transfers
{

namespace reachability = macos_shim::reachability;

// The answers on their way. mutex guards every member; it is a leaf lock and is never held while
// subscribers run.
struct CReachabilityCheckerMac::Deliveries
{
    std::mutex mutex;
    std::condition_variable finished;
    // Set when destruction begins; answers that have not started by then are dropped.
    bool closing = false;
    // Answers handed to the pool that have not started yet.
    int queued = 0;
    // The threads running an answer now, once per answer.
    std::vector<std::thread::id> running;
};

// The immediate "reachable" answer, on a thread of Poco's default pool. Deletes itself.
class CReachabilityCheckerMac::AsyncAnswer : public Poco::Runnable
{
public:
    AsyncAnswer(std::shared_ptr<Deliveries> deliveries, CReachabilityCheckerMac* checker)
        : m_deliveries(std::move(deliveries)), m_checker(checker)
    {}

    void run() override
    {
        deliver(m_deliveries, m_checker, true, true);
        delete this;
    }

private:
    std::shared_ptr<Deliveries> m_deliveries;
    CReachabilityCheckerMac* m_checker;
};

CReachabilityCheckerMac::CReachabilityCreationFailure::CReachabilityCreationFailure()
    : std::runtime_error("Failed to create system reachability component!")
{}

IReachabilityChecker* IReachabilityChecker::create(const std::string& host)
{
    return new CReachabilityCheckerMac(host);
}

CReachabilityCheckerMac::CReachabilityCheckerMac(const std::string& host)
    : m_target(reachability::createWithName(host.c_str())), m_deliveries(std::make_shared<Deliveries>())
{
    if (!m_target)
        throw CReachabilityCreationFailure();
    if (CReachabilityCheckerRegistry* registry = getRegistry())
        registry->registerReachabilityChecker(this);
}

CReachabilityCheckerMac::~CReachabilityCheckerMac()
{
    // Leave the registry first: a system callback from here on is dropped.
    if (CReachabilityCheckerRegistry* registry = getRegistry())
        registry->unregisterReachabilityChecker(this);
    {
        // Wait for answers queued or running on other threads; one running on this thread (a
        // subscriber deleting the checker inside its answer) cannot be waited for and finishes on
        // the shared bookkeeping.
        std::unique_lock<std::mutex> lock(m_deliveries->mutex);
        m_deliveries->closing = true;
        const std::thread::id self = std::this_thread::get_id();
        m_deliveries->finished.wait(lock, [&] {
            return m_deliveries->queued == 0 &&
                   std::all_of(m_deliveries->running.begin(), m_deliveries->running.end(),
                               [&](const std::thread::id& thread) { return thread == self; });
        });
    }
    reachabilityEvent.clear();
    // Stops and joins the watcher and takes the target out of its run loop.
    if (m_scheduled)
        reachability::unscheduleFromRunLoop(m_target, m_runLoop);
    reachability::setCallback(m_target, nullptr, nullptr);
    reachability::release(m_target);
}

CReachabilityCheckerRegistry* CReachabilityCheckerMac::getRegistry()
{
    CPortingLibMac* lib = CPortingLibMac::getInstance();
    return lib ? lib->getReachabilityCheckerRegistry() : nullptr;
}

void CReachabilityCheckerMac::initiateAsyncCheck()
{
    reachability::Flags flags = 0;
    if (reachability::getFlags(m_target, flags) && (flags & reachability::kFlagReachable) != 0)
    {
        {
            std::lock_guard<std::mutex> lock(m_deliveries->mutex);
            ++m_deliveries->queued;
        }
        AsyncAnswer* answer = new AsyncAnswer(m_deliveries, this);
        try
        {
            Poco::ThreadPool::defaultPool().start(*answer);
        }
        catch (const Poco::Exception&)
        {
            // No pool thread to spare: the answer comes on this thread instead.
            answer->run();
        }
        return;
    }

    if (reachability::setCallback(m_target, &CReachabilityCheckerMac::ReachabilityCallBack, this))
    {
        const std::shared_ptr<macos_shim::RunLoop> loop = macos_shim::RunLoop::current();
        if (reachability::scheduleWithRunLoop(m_target, loop))
        {
            m_runLoop = loop;
            m_scheduled = true;
        }
    }
    if (!m_scheduled)
        deliver(m_deliveries, this, false, false);
}

void CReachabilityCheckerMac::ReachabilityCallBack(reachability::Target*, reachability::Flags flags, void* info)
{
    if (!info)
        return;
    auto* checker = static_cast<CReachabilityCheckerMac*>(info);
    CReachabilityCheckerRegistry* registry = getRegistry();
    if (registry && !registry->isRegsiterred(checker))
        return;
    // The checker is alive here: its destructor takes the target out of the run loop, which waits
    // for this callback, before anything of the checker goes.
    const std::shared_ptr<Deliveries> deliveries = checker->m_deliveries;
    deliver(deliveries, checker, (flags & reachability::kFlagReachable) != 0, false);
}

void CReachabilityCheckerMac::deliver(const std::shared_ptr<Deliveries>& deliveries, CReachabilityCheckerMac* checker,
                                      bool reachable, bool queued)
{
    const std::thread::id self = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(deliveries->mutex);
        if (queued)
            --deliveries->queued;
        if (deliveries->closing)
        {
            deliveries->finished.notify_all();
            return;
        }
        deliveries->running.push_back(self);
    }
    try
    {
        checker->reachabilityEvent.notify(checker, reachable);
    }
    catch (const std::exception&)
    {
        // A subscriber's failure stays with the subscriber.
    }
    {
        std::lock_guard<std::mutex> lock(deliveries->mutex);
        deliveries->running.erase(std::find(deliveries->running.begin(), deliveries->running.end(), self));
    }
    deliveries->finished.notify_all();
}

} // namespace bm_transfers
