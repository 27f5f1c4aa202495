#include "Porting/CReachabilityCheckerMac.h"

#include "Porting/CPortingLibMac.h"
#include "Porting/CReachabilityCheckerRegistry.h"

#include "shims/macos/RunLoop.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace bm_transfers
{

namespace reachability = macos_shim::reachability;

// The answers of one checker on their way. mutex guards every member; it is taken after the live
// checkers' lock and is never held while subscribers run.
struct CReachabilityCheckerMac::Deliveries
{
    std::mutex mutex;
    std::condition_variable changed;
    // Set when destruction begins; answers that have not begun by then are dropped.
    bool closing = false;
    // Answers handed to the pool that have not begun.
    int queued = 0;
    // One entry per answer that has begun and may still use the checker, with its thread.
    std::vector<std::thread::id> using_;
};

namespace
{

// The answer running on this thread, for the first subscriber to mark.
struct AnswerMark
{
    CReachabilityCheckerMac* checker;
    bool underway;
};
thread_local AnswerMark* t_answer = nullptr;

// The live checkers, so that a late system callback never has to read a checker to learn that it
// is gone. g_liveMutex guards g_live and is taken before a checker's Deliveries mutex.
std::mutex g_liveMutex;
std::map<const void*, std::weak_ptr<void>> g_live;

} // namespace

// The immediate "reachable" answer, on a thread of Poco's default pool. Deletes itself.
class CReachabilityCheckerMac::AsyncAnswer : public Poco::Runnable
{
public:
    AsyncAnswer(std::shared_ptr<Deliveries> deliveries, CReachabilityCheckerMac* checker)
        : m_deliveries(std::move(deliveries)), m_checker(checker)
    {}

    void run() override
    {
        bool begun = false;
        {
            std::lock_guard<std::mutex> lock(m_deliveries->mutex);
            --m_deliveries->queued;
            begun = !m_deliveries->closing;
            if (begun)
                m_deliveries->using_.push_back(std::this_thread::get_id());
        }
        m_deliveries->changed.notify_all();
        if (begun)
            deliver(m_deliveries, m_checker, true);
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
    reachabilityEvent += Poco::delegate(&CReachabilityCheckerMac::onAnswerUnderway);
    {
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live[this] = m_deliveries;
    }
    if (CReachabilityCheckerRegistry* registry = getRegistry())
        registry->registerReachabilityChecker(this);
}

CReachabilityCheckerMac::~CReachabilityCheckerMac()
{
    // From here on a system callback for this checker is dropped.
    if (CReachabilityCheckerRegistry* registry = getRegistry())
        registry->unregisterReachabilityChecker(this);
    reachability::setCallback(m_target, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> liveLock(g_liveMutex);
        g_live.erase(this);
        std::unique_lock<std::mutex> lock(m_deliveries->mutex);
        m_deliveries->closing = true;
    }
    {
        // Answers that have begun on other threads are waited for until Poco has copied the
        // subscriber list; an answer on this thread (a subscriber deleting the checker) is past
        // that already.
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_deliveries->mutex);
        m_deliveries->changed.wait(lock, [&] {
            return m_deliveries->queued == 0 &&
                   std::all_of(m_deliveries->using_.begin(), m_deliveries->using_.end(),
                               [&](const std::thread::id& thread) { return thread == self; });
        });
    }
    // Stops and joins the watcher and takes the target out of its run loop.
    if (m_scheduled)
        reachability::unscheduleFromRunLoop(m_target, m_runLoop);
    reachability::release(m_target);
    // The subscribers go with the event. Removing them one by one would wait for a call still
    // under way on another thread, which may wait for this thread.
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
    {
        {
            std::lock_guard<std::mutex> lock(m_deliveries->mutex);
            m_deliveries->using_.push_back(std::this_thread::get_id());
        }
        deliver(m_deliveries, this, false);
    }
}

void CReachabilityCheckerMac::ReachabilityCallBack(reachability::Target*, reachability::Flags flags, void* info)
{
    if (!info)
        return;
    auto* checker = static_cast<CReachabilityCheckerMac*>(info);
    CReachabilityCheckerRegistry* registry = getRegistry();
    if (registry && !registry->isRegsiterred(checker))
        return;
    std::shared_ptr<Deliveries> deliveries;
    {
        std::lock_guard<std::mutex> liveLock(g_liveMutex);
        const auto live = g_live.find(info);
        if (live == g_live.end())
            return;
        deliveries = std::static_pointer_cast<Deliveries>(live->second.lock());
        if (!deliveries)
            return;
        std::lock_guard<std::mutex> lock(deliveries->mutex);
        if (deliveries->closing)
            return;
        deliveries->using_.push_back(std::this_thread::get_id());
    }
    deliver(deliveries, checker, (flags & reachability::kFlagReachable) != 0);
}

void CReachabilityCheckerMac::deliver(std::shared_ptr<Deliveries> deliveries, CReachabilityCheckerMac* checker,
                                      bool reachable)
{
    AnswerMark mark{checker, false};
    AnswerMark* const outer = t_answer;
    t_answer = &mark;
    try
    {
        checker->reachabilityEvent.notify(checker, reachable);
    }
    catch (const std::exception&)
    {
        // A subscriber's failure stays with the subscriber.
    }
    t_answer = outer;
    if (!mark.underway)
    {
        // The first subscriber was taken away: the checker was in use until now.
        {
            std::lock_guard<std::mutex> lock(deliveries->mutex);
            deliveries->using_.erase(
                std::find(deliveries->using_.begin(), deliveries->using_.end(), std::this_thread::get_id()));
        }
        deliveries->changed.notify_all();
    }
}

void CReachabilityCheckerMac::onAnswerUnderway(const void* sender, const bool&)
{
    AnswerMark* const mark = t_answer;
    if (!mark || mark->underway || mark->checker != sender)
        return;
    mark->underway = true;
    const std::shared_ptr<Deliveries> deliveries = mark->checker->m_deliveries;
    {
        std::lock_guard<std::mutex> lock(deliveries->mutex);
        deliveries->using_.erase(
            std::find(deliveries->using_.begin(), deliveries->using_.end(), std::this_thread::get_id()));
    }
    deliveries->changed.notify_all();
}

} // namespace bm_transfers
