/*
 * Passes buffer requests to the wrapped manager and decides how a shortage is reported, going by
 * the time since the last usable lease. An exception from the manager and a lease without room end
 * in the same handler, so both count as a shortage.
 */
#include "bm-transfers/Buffers/CBufferMngrTimeLimitted.h"

#include "bm-transfers/Buffers/CTransferBuffer.h"
#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Foundation/BmLog.h"

namespace bm_transfers
{

namespace
{
const Poco::Timestamp::TimeDiff BUFFER_WAIT_LIMIT = 60000000; // 60 s in microseconds
}

CBufferMngrTimeLimitted::TimeoutException::TimeoutException() : std::runtime_error("Timeout waiting for buffer") {}

CBufferMngrTimeLimitted::CBufferMngrTimeLimitted(const Poco::SharedPtr<ITransferBufferManager>& manager)
    : CBufferMngrTimeLimitted(manager, [] { return Poco::Timestamp(); })
{}

// m_clock must stay declared before m_lastLease, because members are initialised in declaration
// order and the clock is called here.
CBufferMngrTimeLimitted::CBufferMngrTimeLimitted(const Poco::SharedPtr<ITransferBufferManager>& manager, Clock clock)
    : m_manager(manager), m_clock(std::move(clock)), m_lastLease(m_clock())
{}

CTransferBufferRef CBufferMngrTimeLimitted::getBufferRef(unsigned long long maxSize)
{
    try
    {
        {
            CTransferBufferRef lease = m_manager->getBufferRef(maxSize);
            unsigned long long freeSize = 0;
            if (lease->getPointerForWriting(freeSize) && freeSize != 0)
            {
                m_lastLease = m_clock();
                return lease;
            }
            // The unusable lease ends with this scope, which gives its buffer back before the
            // shortage is raised.
            BM_LOG_WARNING("Received NULL or empty buffer when querying from Buffer Manager! Most likely all buffers "
                           "are used up!");
        }
        throw ITransferBufferManager::CInsufficientMemoryException();
    }
    catch (const ITransferBufferManager::CInsufficientMemoryException&)
    {
        // With the last lease at 0 s, a shortage at 59 s is rethrown unchanged and one at exactly
        // 60 s becomes a timeout. m_lastLease is not touched here, so later shortages time out too
        // until a lease succeeds.
        if (m_clock() - m_lastLease < BUFFER_WAIT_LIMIT)
            throw;
        throw TimeoutException();
    }
}

} // namespace bm_transfers
