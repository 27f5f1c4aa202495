/*
 * Keeps one proxy answer, positive or negative, with the time it was stored.
 */
#include "bm-transfers/Foundation/CProxyConfigCache.h"

namespace bm_transfers
{

CProxyConfigCache::CProxyConfigCache(Clock clock) : m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return std::chrono::system_clock::now(); };
}

bool CProxyConfigCache::get(ProxyConfig& config, bool& found) const
{
    // Before the first set() and after invalidate(), m_stored is the clock's epoch, so the age is
    // far beyond the limit. Ages are cut to whole seconds: 300.9 seconds is still fresh, 301 is
    // not.
    const std::chrono::system_clock::duration age = m_clock() - m_stored;
    // An answer from the future (the clock was set back) is not trusted to be fresh.
    if (age < std::chrono::system_clock::duration::zero() ||
        std::chrono::duration_cast<std::chrono::seconds>(age).count() > kFreshSeconds)
        return false;
    config.uri = m_config.uri;
    config.userName = m_config.userName;
    config.password = m_config.password;
    found = m_found;
    return true;
}

void CProxyConfigCache::set(const ProxyConfig& config, bool found)
{
    m_config = config;
    m_found = found;
    m_stored = m_clock();
}

void CProxyConfigCache::invalidate()
{
    m_stored = std::chrono::system_clock::time_point();
}

} // namespace bm_transfers
