#pragma once

#include "Porting/IReachabilityChecker.h"

#include "shims/macos/Reachability.h"

#include <memory>
#include <stdexcept>

namespace bm_transfers
{

class CReachabilityCheckerRegistry;

// Reachability of one host through the system's reachability targets. Answers come on a pool
// thread (reachable at the first look), on the run loop of the thread that started the check
// (later changes) or at once on that thread (the check could not be scheduled).
//
// Destruction may run on any thread, also while an answer arrives: it stops and joins the target's
// watcher, takes the target out of its run loop, and waits until answers that have begun are past
// the point where they use the checker. An answer that has not begun by then is dropped. A
// subscriber call already under way runs to its end without being waited for, since the thread
// that destroys the checker may hold a lock that subscriber needs; a subscriber that must know
// its calls are over unsubscribes first, as Poco's events wait for a running call on removal.
class CReachabilityCheckerMac : public IReachabilityChecker
{
public:
    class CReachabilityCreationFailure : public std::runtime_error
    {
    public:
        CReachabilityCreationFailure();
    };

    explicit CReachabilityCheckerMac(const std::string& host);
    ~CReachabilityCheckerMac() override;
    CReachabilityCheckerMac(const CReachabilityCheckerMac&) = delete;
    CReachabilityCheckerMac& operator=(const CReachabilityCheckerMac&) = delete;

    void initiateAsyncCheck() override;

    // The function the system calls at each change; `info` is the checker, which may be gone.
    static void ReachabilityCallBack(macos_shim::reachability::Target* target, macos_shim::reachability::Flags flags,
                                     void* info);
    // The platform library's registry, or null when the library is not initialised.
    static CReachabilityCheckerRegistry* getRegistry();

private:
    struct Deliveries;
    class AsyncAnswer;

    // Raises the event for an answer that has begun (see Deliveries).
    static void deliver(std::shared_ptr<Deliveries> deliveries, CReachabilityCheckerMac* checker, bool reachable);
    // The first subscriber of every checker: the answer on this thread is past its use of the
    // checker once Poco has copied the subscriber list and calls it.
    static void onAnswerUnderway(const void* sender, const bool& reachable);

    macos_shim::reachability::Target* m_target = nullptr;
    bool m_scheduled = false;
    std::shared_ptr<macos_shim::RunLoop> m_runLoop;
    // Shared with every answer on its way, so answers finish their bookkeeping after the checker
    // is gone.
    std::shared_ptr<Deliveries> m_deliveries;
};

} // namespace bm_transfers
