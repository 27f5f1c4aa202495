#pragma once

#include "bm-transfers/Buffers/CTransferBufferRef.h"

#include <stdexcept>
#include <string>

namespace bm_transfers
{

class CTransferBuffer;

// The memory of one file in transfer: the file sizes and frees the pool and reports its speed; its
// channels lease one buffer at a time from their own threads. Shared by the file and its channels.
class ITransferBufferManager
{
public:
    // No pool, a deallocation pending, or no memory left in the pool.
    class CInsufficientMemoryException : public std::runtime_error
    {
    public:
        CInsufficientMemoryException();
    };

    class CInvalidParamException : public std::runtime_error
    {
    public:
        CInvalidParamException(const std::string& function, const std::string& param, long long value);
    };

    virtual ~ITransferBufferManager() = default;

    // Sizes and creates the pool; the file passes its size in bytes.
    virtual void allocateMemoryPool(unsigned long long requestedSize) = 0;
    // Frees the pool now when no buffer is lent, else when the last lent one comes back.
    virtual void deallocateMemoryPool() = 0;
    // A pool exists and no deallocation is pending.
    virtual bool isAllocated() = 0;
    // getBuffer wrapped in a lease that gives the buffer back when it ends.
    virtual CTransferBufferRef getBufferRef(unsigned long long maxSize) = 0;
    // Lends a buffer of at most about `maxSize` bytes; it must come back through releaseBuffer.
    virtual CTransferBuffer& getBuffer(unsigned long long maxSize) = 0;
    virtual void releaseBuffer(CTransferBuffer& buffer) = 0;
    virtual void updateTransferSpeed(unsigned long long bytesPerSecond) = 0;
};

} // namespace bm_transfers
