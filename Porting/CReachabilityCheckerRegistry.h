#pragma once

#include <mutex>
#include <vector>

namespace bm_transfers
{

class IReachabilityChecker;

// The reachability checkers alive in the process, so that a late system callback can tell whether
// its checker still exists. Holds plain pointers; owns nothing.
class CReachabilityCheckerRegistry
{
public:
    // Appends the checker (a second registration adds a second entry).
    void registerReachabilityChecker(IReachabilityChecker* checker);
    // Removes every entry of the checker.
    void unregisterReachabilityChecker(IReachabilityChecker* checker);
    // Whether the checker is in the list.
    bool isRegsiterred(IReachabilityChecker* checker);

private:
    // m_mutex guards m_checkers; it is a leaf lock.
    std::mutex m_mutex;
    std::vector<IReachabilityChecker*> m_checkers;
};

} // namespace bm_transfers
