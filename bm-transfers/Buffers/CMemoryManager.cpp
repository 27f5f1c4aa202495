/*
 * Lends pieces of one fixed allocation and keeps a list of the lent ones sorted by address. Free
 * space is not recorded anywhere: it is worked out from the distances between neighbouring pieces,
 * so a release needs no merging of gaps. Both ways of lending walk the gaps through
 * getNextFreeMemoryBlock and insert the new piece at the position it reports, which keeps the list
 * sorted.
 */
#include "bm-transfers/Buffers/CMemoryManager.h"

#include "bm-transfers/Foundation/BmLog.h"

namespace bm_transfers
{

CMemoryManager::CMemoryManager(unsigned long long size) : m_pool(new char[size]), m_size(size)
{
    BM_LOG_INFO("Memory pool allocated: " << static_cast<const void*>(m_pool.get()) << ", size: " << m_size);
}

CMemoryManager::~CMemoryManager()
{
    BM_LOG_INFO("Deallocating memory pool: " << static_cast<const void*>(m_pool.get()));
}

bool CMemoryManager::getNextFreeMemoryBlock(BlockList::iterator from, bool fromStart, BlockList::iterator& insertAt,
                                            MemoryBlock& gap)
{
    char* const poolStart = m_pool.get();
    char* const poolEnd = poolStart + m_size;
    // The gap in front of the first piece has no piece before it to start from, so it needs its
    // own case. With nothing lent it spans the whole pool, and insertAt is then the list's end.
    if (fromStart)
    {
        char* const firstStart = m_blocks.empty() ? poolEnd : m_blocks.front().start;
        if (firstStart > poolStart)
        {
            gap.start = poolStart;
            gap.size = static_cast<unsigned long long>(firstStart - poolStart);
            insertAt = m_blocks.begin();
            return true;
        }
        from = m_blocks.begin();
    }
    for (BlockList::iterator it = from; it != m_blocks.end(); ++it)
    {
        BlockList::iterator next = std::next(it);
        char* const gapStart = it->start + it->size;
        // With pieces at 0-10 and 30-50 in a pool of 100 bytes, the gaps are 10-30 and 50-100.
        // Touching pieces give gapEnd equal to gapStart and are passed over.
        char* const gapEnd = next == m_blocks.end() ? poolEnd : next->start;
        if (gapEnd > gapStart)
        {
            gap.start = gapStart;
            gap.size = static_cast<unsigned long long>(gapEnd - gapStart);
            insertAt = next;
            return true;
        }
    }
    return false;
}

char* CMemoryManager::lend(BlockList::iterator insertAt, char* start, unsigned long long size)
{
    m_blocks.insert(insertAt, MemoryBlock{start, size});
    return start;
}

char* CMemoryManager::get(unsigned long long size)
{
    if (size > m_size)
    {
        BM_LOG_ERROR("Too big memory block requested. Requested size: " << size
                                                                        << ", full memory pool size: " << m_size);
        return nullptr;
    }
    // A piece of no bytes would share its start with a neighbour and could not be told apart on release.
    if (size == 0)
        return nullptr;

    BlockList::iterator from = m_blocks.begin();
    bool fromStart = true;
    BlockList::iterator insertAt;
    MemoryBlock gap;
    // In that pool a request for 25 bytes skips the gap of 20 and is placed at 50.
    while (getNextFreeMemoryBlock(from, fromStart, insertAt, gap))
    {
        if (gap.size >= size)
            return lend(insertAt, gap.start, size);
        // The walk goes on behind the block that ends this gap.
        if (insertAt == m_blocks.end())
            break;
        from = insertAt;
        fromStart = false;
    }
    return nullptr;
}

char* CMemoryManager::getAsMuchAsPossible(unsigned long long& size)
{
    BlockList::iterator from = m_blocks.begin();
    bool fromStart = true;
    BlockList::iterator insertAt;
    MemoryBlock gap;
    BlockList::iterator bestInsertAt;
    MemoryBlock best;
    while (getNextFreeMemoryBlock(from, fromStart, insertAt, gap))
    {
        if (gap.size > best.size)
        {
            best = gap;
            bestInsertAt = insertAt;
        }
        if (insertAt == m_blocks.end())
            break;
        from = insertAt;
        fromStart = false;
    }
    // A best size of 0 means no gap was found; bestInsertAt is then unset and must not be used.
    if (best.size == 0)
        return nullptr;
    size = best.size;
    return lend(bestInsertAt, best.start, best.size);
}

void CMemoryManager::release(const char* pointer)
{
    if (!pointer || m_blocks.empty())
    {
        BM_LOG_ERROR("Incorrect block pointer passed to "
                     << "release");
        return;
    }
    for (BlockList::iterator it = m_blocks.begin(); it != m_blocks.end(); ++it)
    {
        // Only the exact start address matches, not one inside a piece. Erasing the entry is
        // enough to join the space with free neighbours.
        if (it->start == pointer)
        {
            m_blocks.erase(it);
            return;
        }
    }
}

} // namespace bm_transfers
