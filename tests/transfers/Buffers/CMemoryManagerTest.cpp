/*
 * Checks which bytes a fixed-size memory pool lends, and what it does with requests and releases
 * it cannot serve. A helper builds a pool with a given row of lent and free pieces, and results
 * are compared as offsets from the pool start, since real addresses differ from run to run. The
 * release tests work on a bare pool. Each test keeps a log capture alive, because a refused
 * release shows only as a log line.
 */
#include "bm-transfers/Buffers/CMemoryManager.h"
#include "tests/transfers/Buffers/BufferTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace bm_transfers;

namespace
{

// A pool laid out as a row of pieces, lent or free, from its start to its end.
struct Piece
{
    unsigned long long size;
    bool lent;
};

class LaidOutPool
{
public:
    // Lends every piece first and frees the marked ones afterwards; freeing along the way would
    // let a later piece land in an earlier gap. The pool is exactly as large as the pieces
    // together, so no spare bytes remain at its end. The list must not be empty, since front()
    // supplies the base.
    explicit LaidOutPool(const std::vector<Piece>& pieces) : m_pool(total(pieces))
    {
        std::vector<char*> starts;
        for (const Piece& piece : pieces)
            starts.push_back(m_pool.get(piece.size));
        m_base = starts.front();
        for (size_t i = 0; i < pieces.size(); ++i)
        {
            EXPECT_EQ(starts[i] - m_base, offsetOf(pieces, i)) << "layout piece " << i;
            if (!pieces[i].lent)
                m_pool.release(starts[i]);
        }
    }

    CMemoryManager& pool() { return m_pool; }
    // Offset of a lent piece from the pool start, -1 for null.
    long long offset(const char* p) const { return p ? p - m_base : -1; }
    char* at(long long offset) const { return m_base + offset; }

private:
    static unsigned long long total(const std::vector<Piece>& pieces)
    {
        unsigned long long sum = 0;
        for (const Piece& piece : pieces)
            sum += piece.size;
        return sum;
    }
    static long long offsetOf(const std::vector<Piece>& pieces, size_t index)
    {
        long long sum = 0;
        for (size_t i = 0; i < index; ++i)
            sum += static_cast<long long>(pieces[i].size);
        return sum;
    }

    CMemoryManager m_pool;
    char* m_base = nullptr;
};

} // namespace

TEST(CMemoryManagerTest, GetLendsFromTheFirstGapLargeEnough)
{
    bremmel_test::LibraryLogCapture log;
    struct Case
    {
        const char* name;
        std::vector<Piece> layout;
        std::vector<unsigned long long> requests;
        std::vector<long long> offsets;
    };
    // Each row lists the offset expected for each request in turn, -1 for none. In the first-fit
    // row the gaps are 10 to 20 and 35 to 40: three requests for 5 bytes get 10, 15 and 35, where
    // a best fit would start at 35.
    const Case cases[] = {
        {"whole fresh pool", {{40, false}}, {40, 1}, {0, -1}},
        {"gaps in order", {{10, true}, {10, false}, {10, true}, {10, false}}, {10, 10, 1}, {10, 30, -1}},
        {"first fit, not best fit", {{10, true}, {10, false}, {15, true}, {5, false}}, {5, 5, 5}, {10, 15, 35}},
        {"gap at the pool start", {{10, false}, {30, true}}, {4, 6, 1}, {0, 4, -1}},
        {"no gap large enough", {{10, true}, {10, false}, {10, true}, {10, false}}, {11}, {-1}},
        {"pieces fill a gap exactly", {{8, true}, {12, false}, {20, true}}, {6, 6, 1}, {8, 14, -1}},
    };
    for (const Case& c : cases)
    {
        LaidOutPool pool(c.layout);
        for (size_t i = 0; i < c.requests.size(); ++i)
            EXPECT_EQ(pool.offset(pool.pool().get(c.requests[i])), c.offsets[i]) << c.name << ", request " << i;
    }
}

TEST(CMemoryManagerTest, RequestLargerThanThePoolIsRefusedWithALogLine)
{
    bremmel_test::LibraryLogCapture log;
    CMemoryManager pool(40);
    EXPECT_EQ(pool.get(41), nullptr);
    EXPECT_TRUE(log.contains("Too big memory block requested. Requested size: 41, full memory pool size: 40"))
        << log.text();
    // The refusal costs nothing: the full 40 bytes can still be lent.
    EXPECT_NE(pool.get(40), nullptr);
    EXPECT_TRUE(log.contains("Memory pool allocated: 0x")) << log.text();
}

TEST(CMemoryManagerTest, GetAsMuchAsPossibleLendsTheLongestGapLowestFirst)
{
    bremmel_test::LibraryLogCapture log;
    // Gaps of 8, 12 and 12 bytes: the first 12-byte gap wins.
    LaidOutPool pool({{8, false}, {2, true}, {12, false}, {2, true}, {12, false}, {4, true}});
    unsigned long long size = 0;
    // The gaps start at 0, 10 and 24. Once 10 is taken, a request for 12 skips the 8 bytes at 0
    // and gets 24.
    EXPECT_EQ(pool.offset(pool.pool().getAsMuchAsPossible(size)), 10);
    EXPECT_EQ(size, 12u);
    // The new piece sits in address order: the remaining gaps are still found and lent in order.
    EXPECT_EQ(pool.offset(pool.pool().get(12)), 24);
    EXPECT_EQ(pool.offset(pool.pool().get(8)), 0);

    // With the pool full the call returns null and leaves size untouched.
    size = 777;
    EXPECT_EQ(pool.pool().getAsMuchAsPossible(size), nullptr);
    EXPECT_EQ(size, 777u);

    // Given back, the piece is one gap again.
    pool.pool().release(pool.at(10));
    EXPECT_EQ(pool.offset(pool.pool().getAsMuchAsPossible(size)), 10);
    EXPECT_EQ(size, 12u);
}

TEST(CMemoryManagerTest, GetAsMuchAsPossibleTakesAGapAtThePoolStart)
{
    bremmel_test::LibraryLogCapture log;
    LaidOutPool pool({{20, false}, {5, true}, {5, false}});
    unsigned long long size = 0;
    EXPECT_EQ(pool.offset(pool.pool().getAsMuchAsPossible(size)), 0);
    EXPECT_EQ(size, 20u);
}

TEST(CMemoryManagerTest, ReleaseOfNullOrOfAnInnerPointerChangesNothing)
{
    bremmel_test::LibraryLogCapture log;
    CMemoryManager pool(10);
    pool.release(nullptr);
    EXPECT_TRUE(log.contains("Incorrect block pointer passed to release")) << log.text();

    char* start = pool.get(10);
    ASSERT_NE(start, nullptr);
    // An address inside a lent piece is ignored without a log line, unlike null, and the piece
    // stays lent: even 1 byte is refused until its start is released.
    const size_t linesBefore = log.text().size();
    pool.release(start + 5);
    EXPECT_EQ(log.text().size(), linesBefore) << log.text();
    EXPECT_EQ(pool.get(1), nullptr);

    pool.release(start);
    EXPECT_EQ(pool.get(10), start);
}

TEST(CMemoryManagerTest, ReleaseWhileNothingIsLentIsRefused)
{
    bremmel_test::LibraryLogCapture log;
    CMemoryManager pool(10);
    char stray[4];
    // With nothing lent, even a non-null stranger is logged as an incorrect pointer, and the pool
    // remains usable.
    pool.release(stray);
    EXPECT_TRUE(log.contains("Incorrect block pointer passed to release")) << log.text();
    EXPECT_NE(pool.get(10), nullptr);
}
