/*
 * Carries typed requests from the posting threads to the worker in the order of their sequence
 * numbers. AddRequest appends an element and wakes the waiter, and PopRequest sleeps until there
 * is something to hand out or CancelWait was called. A stop request that finds no memory is kept
 * as a flag and a number outside the deque, and PopRequest merges it back into its place.
 */
#include "bm-transfers/Engine/CTransferEngineRequestQueue.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <memory>
#include <new>

namespace bm_transfers
{

CTransferEngineRequestQueue::CTransferEngineRequestQueue() = default;

CTransferEngineRequestQueue::~CTransferEngineRequestQueue() = default;

bool CTransferEngineRequestQueue::AddRequest(RequestType type)
{
    return AddRequest(type, Poco::Any());
}

bool CTransferEngineRequestQueue::AddRequest(RequestType type, const Poco::Any& payload)
{
    bool queued = false;
    bool stopRemembered = false;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // Taken before anything can fail, so that a stop whose element cannot be made still has
        // its place among the others.
        const std::uint64_t sequence = m_nextSequence++;
        try
        {
            Entry entry;
            entry.sequence = sequence;
            entry.element = createElement(type, payload);
            if (entry.element)
            {
                m_requests.push_back(entry);
                queued = true;
            }
        }
        catch (const std::bad_alloc&)
        {}
        if (!queued && type == REQUEST_STOP && !m_hasUnqueuedStop)
        {
            m_hasUnqueuedStop = true;
            m_unqueuedStopSequence = sequence;
            stopRemembered = true;
        }
        // Wakes the waiter even when nothing was queued, because a remembered stop ends the wait
        // too; the waiter checks its conditions again.
        m_available.broadcast();
    }
    if (stopRemembered)
    {
        BM_LOG_WARNING("Engine request queue: no memory for the stop request, it is kept in its place");
        return true;
    }
    if (!queued)
        BM_LOG_ERROR("Engine request queue: no memory for request " << static_cast<std::uint32_t>(type)
                                                                    << ", the request is dropped");
    return queued;
}

// With a remembered stop numbered 5, a front request numbered 4 goes out first, while one numbered
// 6 waits behind the stop. The numbers cannot be equal, since the stop's own number is not in the
// deque.
bool CTransferEngineRequestQueue::stopIsNextNoLock() const
{
    return m_hasUnqueuedStop && (m_requests.empty() || m_requests.front().sequence > m_unqueuedStopSequence);
}

bool CTransferEngineRequestQueue::PopRequest(RequestType& type, Poco::Any& payload)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    while (m_requests.empty() && !m_hasUnqueuedStop && !m_waitCancelled)
        m_available.wait(m_mutex);
    if (m_waitCancelled)
        return false;
    if (stopIsNextNoLock())
    {
        m_hasUnqueuedStop = false;
        type = REQUEST_STOP;
        Poco::Any().swap(payload);
        return true;
    }
    // Swapping moves the payload without copying it, so handing it out cannot fail.
    QueueElement& front = *m_requests.front().element;
    type = front.type;
    Poco::Any().swap(payload);
    payload.swap(front.payload);
    m_requests.pop_front();
    return true;
}

void CTransferEngineRequestQueue::CancelWait()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_waitCancelled = true;
    m_available.broadcast();
}

Poco::SharedPtr<CTransferEngineRequestQueue::QueueElement>
CTransferEngineRequestQueue::createElement(RequestType type, const Poco::Any& payload)
{
    // Lack of memory gives a null answer here, while copying the payload may still throw;
    // AddRequest treats both as not queued.
    std::unique_ptr<QueueElement> element(new (std::nothrow) QueueElement);
    if (!element)
        return Poco::SharedPtr<QueueElement>();
    element->type = type;
    element->payload = payload;
    Poco::SharedPtr<QueueElement> shared(element.get());
    element.release();
    return shared;
}

} // namespace bm_transfers
