/*
 * Turns a count of reasons into one start and one stop of the platform's sleep prevention. The
 * transition from 0 to 1 starts it and the one from 1 to 0 stops it; steps in between only move
 * the count. Without a preventer the counting still works.
 */
#include "bm-transfers/Startup/CSleepPreventerCounterProxy.h"

#include "Porting/ISleepPreventer.h"
#include "bm-transfers/Foundation/BmLog.h"

namespace bm_transfers
{

CSleepPreventerCounterProxy::CSleepPreventerCounterProxy()
    : CSleepPreventerCounterProxy(std::shared_ptr<ISleepPreventer>(ISleepPreventer::create()))
{}

CSleepPreventerCounterProxy::CSleepPreventerCounterProxy(std::shared_ptr<ISleepPreventer> preventer)
    : m_preventer(std::move(preventer))
{}

CSleepPreventerCounterProxy::~CSleepPreventerCounterProxy() = default;

void CSleepPreventerCounterProxy::sleepCounterIncrement()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_count == 0 && m_preventer && !m_preventer->isPreventing())
    {
        BM_LOG_INFO("Start preventing sleep!");
        if (!m_preventer->startPreventing())
            BM_LOG_ERROR("Failed to start preventing sleep!");
    }
    // The count rises even after a failed start, so that the caller's later decrement still has
    // its match.
    ++m_count;
}

void CSleepPreventerCounterProxy::sleepCounterDecrement()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Tested before the count falls: with two reasons, the first decrement takes 2 to 1 silently
    // and the second stops prevention.
    if (m_count == 1 && m_preventer)
    {
        BM_LOG_INFO("Stop preventing sleep!");
        if (!m_preventer->stopPreventing())
            BM_LOG_ERROR("Failed to stop preventing sleep!");
    }
    if (m_count != 0)
        --m_count;
}

int CSleepPreventerCounterProxy::getCount() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_count;
}

} // namespace bm_transfers
