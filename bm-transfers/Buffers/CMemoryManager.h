#pragma once

#include <list>
#include <memory>

namespace bm_transfers
{

// One block of memory allocated once, from which the buffers of one file are lent first fit. It takes
// no lock: its buffer manager serialises every call.
class CMemoryManager
{
public:
    // One lent piece of the pool.
    struct MemoryBlock
    {
        char* start = nullptr;
        unsigned long long size = 0;
    };

    explicit CMemoryManager(unsigned long long size);
    ~CMemoryManager();
    CMemoryManager(const CMemoryManager&) = delete;
    CMemoryManager& operator=(const CMemoryManager&) = delete;

    // A piece of exactly `size` bytes from the first gap large enough; null when none is.
    char* get(unsigned long long size);
    // The whole largest gap (the lowest one of equal gaps), its length written into `size`; null when
    // the pool is fully lent, and `size` is then left as it was.
    char* getAsMuchAsPossible(unsigned long long& size);
    // Gives back the piece that starts at `pointer`; a pointer that starts no piece changes nothing.
    void release(const char* pointer);

private:
    using BlockList = std::list<MemoryBlock>;

    // The next non-empty gap behind `from` (blocks.begin() stands for the pool start as well). `gap`
    // receives it and `insertAt` the block behind it, before which a new block keeps address order.
    bool getNextFreeMemoryBlock(BlockList::iterator from, bool fromStart, BlockList::iterator& insertAt,
                                MemoryBlock& gap);
    char* lend(BlockList::iterator insertAt, char* start, unsigned long long size);

    std::unique_ptr<char[]> m_pool;
    unsigned long long m_size;
    // Lent pieces in ascending address order; free space is what lies between them.
    BlockList m_blocks;
};

} // namespace bm_transfers
