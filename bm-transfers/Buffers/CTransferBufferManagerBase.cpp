/*
 * Lends transfer buffers cut from one memory pool and keeps returned ones for reuse. getBuffer
 * first looks for a free buffer of similar size, then cuts a new one, then destroys free buffers
 * to make room, and at last settles for the largest gap. The pool must be allocated first; a
 * deallocation requested while buffers are lent waits for the last of them to come back. Methods
 * ending in NoLock expect m_mutex to be held, since it is not recursive.
 */
#include "bm-transfers/Buffers/CTransferBufferManagerBase.h"

#include "Porting/ISystemResourcesStatus.h"
#include "bm-transfers/Buffers/CMemoryManager.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <algorithm>

namespace bm_transfers
{

namespace
{
const unsigned long long MIN_POOL_SIZE = 5242880;      // 5 MiB
const unsigned long long MAX_POOL_SIZE = 136314880;    // 130 MiB
const unsigned long long DEFAULT_POOL_SIZE = 31457280; // 30 MiB

unsigned long long sizeDifference(unsigned long long a, unsigned long long b)
{
    // The larger value goes first because an unsigned difference below zero would wrap around.
    return a > b ? a - b : b - a;
}
} // namespace

CTransferBufferManagerBase::CTransferBufferManagerBase()
    : CTransferBufferManagerBase(std::unique_ptr<ISystemResourcesStatus>(ISystemResourcesStatus::create()))
{}

CTransferBufferManagerBase::CTransferBufferManagerBase(std::unique_ptr<ISystemResourcesStatus> resources)
    : m_resources(std::move(resources))
{}

CTransferBufferManagerBase::~CTransferBufferManagerBase()
{
    // An operation still in progress on another thread ends first.
    m_mutex.lock();
    m_mutex.unlock();
    m_resources.reset();
    m_buffers.clear();
    m_pool.reset();
}

unsigned long long CTransferBufferManagerBase::getMemoryPoolSizeBasedOnFreeMemory()
{
    ISystemResourcesStatus::MemoryInfo info;
    if (!m_resources || !m_resources->getMemoryInfo(info))
    {
        BM_LOG_WARNING("Failed to obtain available system memory! Default memory pool size will be used");
        return DEFAULT_POOL_SIZE;
    }
    BM_LOG_INFO("getMemoryPoolSizeBasedOnFreeMemory"
                << ": Ammount of system memory available:" << info.availableMemory);
    // 3 % of it, split so that no amount of memory a system may report overflows the product.
    const unsigned long long available = info.availableMemory;
    // For 1073741824 bytes this is 10737418 * 3 + 24 * 3 / 100 = 32212254, which lies within the
    // limits.
    const unsigned long long share = available / 100 * 3 + available % 100 * 3 / 100;
    return std::min(std::max(share, MIN_POOL_SIZE), MAX_POOL_SIZE);
}

void CTransferBufferManagerBase::allocateMemoryPool(unsigned long long requestedSize)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // A request below 5 MiB is granted as it is without asking for free memory, and 0 yields 5
    // MiB. A larger one is cut to the budget: 100 MiB becomes 32212254 bytes when 1 GiB is
    // available.
    const unsigned long long limit =
        requestedSize < MIN_POOL_SIZE ? MIN_POOL_SIZE : getMemoryPoolSizeBasedOnFreeMemory();
    const unsigned long long size = std::min(requestedSize == 0 ? limit : requestedSize, limit);
    m_poolSize = size;
    // An existing pool is kept, and a deallocation still waiting for lent buffers is called off,
    // so getBuffer works again.
    if (!m_pool)
        m_pool.reset(new CMemoryManager(size));
    else
        m_deallocationScheduled = false;
}

void CTransferBufferManagerBase::deallocateMemoryPool()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Lent buffers point into the pool, so it can go at once only when none is out. Until then
    // isAllocated reports false and getBuffer refuses new requests.
    if (isAllMemoryAvailableNoLock())
    {
        deallocMemoryPoolNoLock();
        return;
    }
    BM_LOG_WARNING("Buffer Manager: received request for buffer deallocation, but there are active buffers!");
    m_deallocationScheduled = true;
}

bool CTransferBufferManagerBase::isAllocated()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return isAllocatedNoLock();
}

bool CTransferBufferManagerBase::isAllocatedNoLock() const
{
    return m_pool && !m_deallocationScheduled;
}

CTransferBufferRef CTransferBufferManagerBase::getBufferRef(unsigned long long maxSize)
{
    // getBuffer has let go of the mutex by the time the reference exists, so the reference can
    // call releaseBuffer without a deadlock.
    return CTransferBufferRef(this, getBuffer(maxSize));
}

CTransferBuffer& CTransferBufferManagerBase::getBuffer(unsigned long long maxSize)
{
    if (maxSize == 0)
        throw CInvalidParamException("getBuffer", "maxSize", 0);

    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (!isAllocatedNoLock())
    {
        BM_LOG_ERROR("getBuffer"
                     << ": Memory pool does not seem to be allocated!");
        throw CInsufficientMemoryException();
    }

    // The variant's getDesiredBufferSize runs under the lock and must not take m_mutex itself.
    const unsigned long long wanted = std::min({getDesiredBufferSize(), m_poolSize, maxSize});

    // A buffer that fails validation is destroyed and the search starts again; the list shrinks
    // each time, so the loop ends.
    for (;;)
    {
        BufferList::iterator reused = getBufferWithSizeInAcceptableRangeNoLock(wanted);
        if (reused == m_buffers.end())
            break;
        reused->free = false;
        if (validateBufferNoLock(reused->buffer))
            return reused->buffer;
        releaseBufferNoLock(reused);
    }

    unsigned long long granted = wanted;
    char* block = m_pool->get(wanted);
    // Free buffers still occupy their blocks. They are destroyed one by one, oldest first, until
    // the space they leave forms a gap that is long enough.
    while (!block)
    {
        BufferList::iterator evicted = getFirstAvailableNoLock();
        if (evicted == m_buffers.end())
            break;
        releaseBufferNoLock(evicted);
        block = m_pool->get(wanted);
    }
    if (!block)
        block = m_pool->getAsMuchAsPossible(granted);
    if (!block)
        throw CInsufficientMemoryException();

    m_buffers.emplace_back(block, granted);
    m_buffers.back().free = false;
    return m_buffers.back().buffer;
}

void CTransferBufferManagerBase::releaseBuffer(CTransferBuffer& buffer)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_buffers.empty())
    {
        BM_LOG_ERROR("releaseBuffer"
                     << " called, but buffers list is empty!");
        return;
    }
    // Buffers are recognised by their memory address, which is unique among the entries because
    // pool pieces do not overlap.
    BufferList::iterator it = std::find_if(m_buffers.begin(), m_buffers.end(), [&buffer](const BufferDesc& desc) {
        return desc.buffer.getRawPointer() == buffer.getRawPointer();
    });
    if (it == m_buffers.end())
    {
        BM_LOG_ERROR("Buffer passed to "
                     << "releaseBuffer"
                     << " not found in buffers list!");
        return;
    }
    // The block stays cut from the pool, emptied and marked free, so that a later request can take
    // it over.
    it->buffer.discardAllData();
    it->free = true;
    // This may destroy the buffer and the whole pool, so the caller must not touch its reference
    // after the call.
    deallocMemoryPoolIfScheduledNoLock();
}

void CTransferBufferManagerBase::updateTransferSpeed(unsigned long long bytesPerSecond)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_lastTransferSpeed = bytesPerSecond;
}

unsigned long long CTransferBufferManagerBase::getLastTransferSpeed() const
{
    // Read without the lock, because a variant calls this from getDesiredBufferSize while m_mutex
    // is already held.
    return m_lastTransferSpeed;
}

bool CTransferBufferManagerBase::isAllMemoryAvailableNoLock() const
{
    return std::all_of(m_buffers.begin(), m_buffers.end(), [](const BufferDesc& desc) { return desc.free; });
}

CTransferBufferManagerBase::BufferList::iterator
CTransferBufferManagerBase::getBufferWithSizeInAcceptableRangeNoLock(unsigned long long size)
{
    // For 20480 bytes the tolerance is 2048 and the comparison is strict, so sizes from 18433 to
    // 22527 match. Below 10 bytes the tolerance is 0 and nothing matches, not even an equal size.
    const unsigned long long tolerance = size * 10 / 100;
    return std::find_if(m_buffers.begin(), m_buffers.end(), [size, tolerance](const BufferDesc& desc) {
        return desc.free && sizeDifference(desc.buffer.getSize(), size) < tolerance;
    });
}

CTransferBufferManagerBase::BufferList::iterator CTransferBufferManagerBase::getFirstAvailableNoLock()
{
    return std::find_if(m_buffers.begin(), m_buffers.end(), [](const BufferDesc& desc) { return desc.free; });
}

bool CTransferBufferManagerBase::validateBufferNoLock(CTransferBuffer& buffer)
{
    if (!buffer.getRawPointer() || buffer.getSize() == 0)
    {
        BM_LOG_WARNING("validateBuffer"
                       << ": found invalid buffer: " << static_cast<const void*>(buffer.getRawPointer())
                       << ", size: " << buffer.getSize());
        return false;
    }
    if (buffer.getCommitedDataSize() != 0)
    {
        BM_LOG_WARNING("validateBuffer"
                       << ": found buffer with non-discarded data: " << static_cast<const void*>(buffer.getRawPointer())
                       << ", size: " << buffer.getSize() << ", data size: " << buffer.getCommitedDataSize());
        // Leftover data does not disqualify a buffer; it is dropped so that the new holder starts
        // empty.
        buffer.discardAllData();
    }
    return true;
}

void CTransferBufferManagerBase::releaseBufferNoLock(BufferList::iterator position)
{
    if (m_pool && position->buffer.getRawPointer())
        m_pool->release(position->buffer.getRawPointer());
    m_buffers.erase(position);
}

void CTransferBufferManagerBase::deallocMemoryPoolNoLock()
{
    // The entries hold plain pointers into the pool, so they are removed before its memory is
    // freed.
    m_buffers.clear();
    m_pool.reset();
    m_deallocationScheduled = false;
    m_poolSize = 0;
}

void CTransferBufferManagerBase::deallocMemoryPoolIfScheduledNoLock()
{
    if (m_deallocationScheduled && isAllMemoryAvailableNoLock())
        deallocMemoryPoolNoLock();
}

} // namespace bm_transfers
