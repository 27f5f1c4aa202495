#pragma once

#include <stdexcept>

namespace bm_transfers
{

// The view of one lent piece of a memory pool: a channel writes into the free space behind the
// committed data and sends or stores what is committed. It does not own the memory and takes no lock;
// one buffer has one holder at a time.
class CTransferBuffer
{
public:
    // A commit would have gone past the buffer's end.
    class CBufferOverflowException : public std::runtime_error
    {
    public:
        CBufferOverflowException(unsigned long long bufferSize, unsigned long long committedSize);
    };

    CTransferBuffer(char* pointer, unsigned long long size);

    unsigned long long getSize() const;
    unsigned long long getCommitedDataSize() const;
    const char* getRawPointer() const;

    // The address just behind the committed data, and in `freeSize` the bytes still free; null when the
    // buffer is full, and `freeSize` is then left as it was.
    char* getPointerForWriting(unsigned long long& freeSize);
    // Counts `size` more bytes as written; throws CBufferOverflowException, changing nothing, when that
    // is more than the free space.
    void commitData(unsigned long long size);
    // Forgets the committed data; the bytes themselves stay as they are.
    void discardAllData();

private:
    char* m_pointer;
    unsigned long long m_size;
    unsigned long long m_commitedDataSize = 0;
};

} // namespace bm_transfers
