/*
 * Tracks how much of a borrowed piece of memory holds data. A writer asks for the free space,
 * fills it and then commits the count, which moves the next write position forward; discarding
 * moves it back to the start.
 */
#include "bm-transfers/Buffers/CTransferBuffer.h"

#include <string>

namespace bm_transfers
{

CTransferBuffer::CBufferOverflowException::CBufferOverflowException(unsigned long long bufferSize,
                                                                    unsigned long long committedSize)
    : std::runtime_error("Buffer overflow. Actual buffer size: " + std::to_string(bufferSize) +
                         ", committed size: " + std::to_string(committedSize))
{}

CTransferBuffer::CTransferBuffer(char* pointer, unsigned long long size) : m_pointer(pointer), m_size(size) {}

unsigned long long CTransferBuffer::getSize() const
{
    return m_size;
}

unsigned long long CTransferBuffer::getCommitedDataSize() const
{
    return m_commitedDataSize;
}

const char* CTransferBuffer::getRawPointer() const
{
    return m_pointer;
}

char* CTransferBuffer::getPointerForWriting(unsigned long long& freeSize)
{
    if (!m_pointer || m_commitedDataSize >= m_size)
        return nullptr;
    // With 1000 of 4096 bytes committed, the caller gets offset 1000 and 3096 free bytes.
    freeSize = m_size - m_commitedDataSize;
    return m_pointer + m_commitedDataSize;
}

void CTransferBuffer::commitData(unsigned long long size)
{
    // Compared by subtraction because adding a huge size to the committed count could wrap around
    // and pass. The committed count does not exceed m_size, so the difference cannot wrap.
    if (size > m_size - m_commitedDataSize)
        throw CBufferOverflowException(m_size, m_commitedDataSize + size);
    m_commitedDataSize += size;
}

void CTransferBuffer::discardAllData()
{
    m_commitedDataSize = 0;
}

} // namespace bm_transfers
