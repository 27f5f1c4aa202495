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
// Destruction stops every way an answer can come: it waits for answers running on other threads,
// stops and joins the target's watcher and takes the target out of its run loop; an answer that
// arrives after that point, or after the checker left the registry, is dropped.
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

    // The function the system calls at each change; `info` is the checker.
    static void ReachabilityCallBack(macos_shim::reachability::Target* target, macos_shim::reachability::Flags flags,
                                     void* info);
    // The platform library's registry, or null when the library is not initialised.
    static CReachabilityCheckerRegistry* getRegistry();

private:
    struct Deliveries;
    class AsyncAnswer;

    // Raises the event unless the checker is going; the checker is not touched once it is.
    // `queued` marks an answer that was handed to the pool.
    static void deliver(const std::shared_ptr<Deliveries>& deliveries, CReachabilityCheckerMac* checker, bool reachable,
                        bool queued);

    macos_shim::reachability::Target* m_target = nullptr;
    bool m_scheduled = false;
    std::shared_ptr<macos_shim::RunLoop> m_runLoop;
    // Shared with every answer on its way, so an answer can finish its bookkeeping even when a
    // subscriber deleted the checker inside it.
    std::shared_ptr<Deliveries> m_deliveries;
};

} // namespace bm_transfers
