/*
 * Keeps checkers as plain addresses in a vector, with the mutex held for each whole operation.
 * Lookup compares addresses without dereferencing them, so it works for a checker already deleted.
 */
#include "Porting/CReachabilityCheckerRegistry.h"

#include <algorithm>

namespace bm_transfers
{

void CReachabilityCheckerRegistry::registerReachabilityChecker(IReachabilityChecker* checker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkers.push_back(checker);
}

void CReachabilityCheckerRegistry::unregisterReachabilityChecker(IReachabilityChecker* checker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Removing A from A, B, A leaves B; an unknown checker changes nothing.
    m_checkers.erase(std::remove(m_checkers.begin(), m_checkers.end(), checker), m_checkers.end());
}

bool CReachabilityCheckerRegistry::isRegsiterred(IReachabilityChecker* checker)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_checkers.begin(), m_checkers.end(), checker) != m_checkers.end();
}

} // namespace bm_transfers
