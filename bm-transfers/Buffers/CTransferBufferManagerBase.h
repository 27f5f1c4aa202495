#pragma once

#include "bm-transfers/Buffers/CTransferBuffer.h"
#include "bm-transfers/Buffers/ITransferBufferManager.h"

#include <Poco/Mutex.h>

#include <atomic>
#include <list>
#include <memory>

namespace bm_transfers
{

class CMemoryManager;
class ISystemResourcesStatus;

// The pooled buffer manager: one memory pool per file within a budget that follows the machine's free
// memory, buffers cut from it first fit and reused while their size is within a tenth of the wanted
// one. The variants decide the wanted size.
class CTransferBufferManagerBase : public ITransferBufferManager
{
public:
    // Asks the platform for free memory.
    CTransferBufferManagerBase();
    // Asks `resources` for free memory; null counts as a failed query.
    explicit CTransferBufferManagerBase(std::unique_ptr<ISystemResourcesStatus> resources);
    ~CTransferBufferManagerBase() override;
    CTransferBufferManagerBase(const CTransferBufferManagerBase&) = delete;
    CTransferBufferManagerBase& operator=(const CTransferBufferManagerBase&) = delete;

    void allocateMemoryPool(unsigned long long requestedSize) override;
    void deallocateMemoryPool() override;
    bool isAllocated() override;
    CTransferBufferRef getBufferRef(unsigned long long maxSize) override;
    CTransferBuffer& getBuffer(unsigned long long maxSize) override;
    void releaseBuffer(CTransferBuffer& buffer) override;
    void updateTransferSpeed(unsigned long long bytesPerSecond) override;

    // The buffer size the variant would like to hand out; called with m_mutex held.
    virtual unsigned long long getDesiredBufferSize() = 0;

    // The pool budget: 3 % of the available memory, between 5 MiB and 130 MiB; 30 MiB when the
    // system cannot tell.
    unsigned long long getMemoryPoolSizeBasedOnFreeMemory();
    unsigned long long getLastTransferSpeed() const;

private:
    struct BufferDesc
    {
        BufferDesc(char* pointer, unsigned long long size) : buffer(pointer, size) {}

        CTransferBuffer buffer;
        bool free = true;
    };
    using BufferList = std::list<BufferDesc>;

    bool isAllocatedNoLock() const;
    bool isAllMemoryAvailableNoLock() const;
    BufferList::iterator getBufferWithSizeInAcceptableRangeNoLock(unsigned long long size);
    BufferList::iterator getFirstAvailableNoLock();
    bool validateBufferNoLock(CTransferBuffer& buffer);
    // Destroys a buffer for good: its block goes back to the pool and its entry leaves the list.
    void releaseBufferNoLock(BufferList::iterator position);
    void deallocMemoryPoolNoLock();
    void deallocMemoryPoolIfScheduledNoLock();

    // m_mutex guards every field below but m_lastTransferSpeed, and the buffers' blocks and flags; a
    // lent buffer's bytes belong to its holder. It is a leaf lock: nothing is called with it held
    // that takes another lock but the logger's.
    Poco::FastMutex m_mutex;
    // Every buffer cut from the pool, lent or free, in order of creation; list nodes keep the buffers'
    // addresses stable while they are lent.
    BufferList m_buffers;
    std::unique_ptr<CMemoryManager> m_pool;
    std::atomic<unsigned long long> m_lastTransferSpeed{0};
    bool m_deallocationScheduled = false;
    std::unique_ptr<ISystemResourcesStatus> m_resources;
    unsigned long long m_poolSize = 0;
};

} // namespace bm_transfers
