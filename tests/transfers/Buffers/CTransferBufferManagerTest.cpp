/*
 * Checks how the static and dynamic buffer managers size their pool and buffers, reuse or evict
 * returned ones, and drop the pool. A lease returns its buffer when it goes out of scope, but the
 * buffer keeps its place in the pool for reuse, so the inner blocks and single-statement leases in
 * these tests decide what is free at each step. Free memory is faked, which makes the pool sizes
 * exact. Positions are compared through raw pointers, and steps without a visible result through
 * the captured log.
 */
#include "bm-transfers/Buffers/CTRansferBufferManagerDynamic.h"
#include "bm-transfers/Buffers/CTransferBufferManagerStatic.h"
#include "tests/transfers/Buffers/BufferTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace bm_transfers;
using bremmel_test::FakeSystemResources;

namespace
{

const unsigned long long MiB = 1024ull * 1024;
const unsigned long long GiB = 1024 * MiB;
// A wanted size no pool reaches, so that the pool size decides.
const unsigned long long UNLIMITED = 1ull << 40;

class CTransferBufferManagerTest : public ::testing::Test
{
protected:
    // A manager that wants buffers of `desired` bytes and sees 1 GiB of free memory.
    static std::unique_ptr<CTransferBufferManagerStatic> staticManager(unsigned long long desired = UNLIMITED)
    {
        return std::unique_ptr<CTransferBufferManagerStatic>(
            new CTransferBufferManagerStatic(desired, FakeSystemResources::make(true, GiB)));
    }

    bremmel_test::LibraryLogCapture m_log;
};

} // namespace

TEST_F(CTransferBufferManagerTest, PoolSizeFollowsTheRequestAndTheFreeMemory)
{
    struct Case
    {
        bool memoryKnown;
        unsigned long long available;
        unsigned long long requested;
        unsigned long long poolSize;
    };
    // The rows follow one rule: the smaller of the request and a limit, where a request of 0
    // counts as 5242880. The limit is 3 % of the free memory, kept between 5242880 and 136314880,
    // or 31457280 when the free memory is unknown. With 100 MiB free, 3 % is 3145728, so the floor
    // decides and a 10 MiB request gets 5242880. The floor does not raise small requests: 1000
    // stays 1000.
    const Case cases[] = {
        {true, GiB, 0, 5242880},
        {true, GiB, 1000, 1000},
        {true, GiB, 5242879, 5242879},
        {true, GiB, 10 * MiB, 10 * MiB},
        {true, GiB, GiB, 32212254},            // 3 % of 1 GiB
        {true, 100 * MiB, 10 * MiB, 5242880},  // 3 % is below the floor
        {true, 16 * GiB, GiB, 136314880},      // 3 % is above the ceiling
        {true, ~0ull / 3 + 1, GiB, 136314880}, // so large that three times it would not fit 64 bits
        {true, 200000099, GiB, 6000002},       // 6000002.97: whole bytes, rounded down
        {false, 0, GiB, 31457280},
        {false, 0, 0, 5242880},
    };
    for (const Case& c : cases)
    {
        CTransferBufferManagerStatic manager(UNLIMITED, FakeSystemResources::make(c.memoryKnown, c.available));
        manager.allocateMemoryPool(c.requested);
        ASSERT_TRUE(manager.isAllocated());
        // One lease with a size no pool reaches takes the whole pool, so its size reveals the
        // pool's.
        CTransferBufferRef lease = manager.getBufferRef(UNLIMITED);
        EXPECT_EQ(lease->getSize(), c.poolSize) << "available " << c.available << ", requested " << c.requested;
    }
    EXPECT_TRUE(m_log.contains("getMemoryPoolSizeBasedOnFreeMemory: Ammount of system memory available:1073741824"))
        << m_log.text();
    EXPECT_TRUE(m_log.contains("Failed to obtain available system memory! Default memory pool size will be used"));
}

TEST_F(CTransferBufferManagerTest, GetBufferRefusesZeroAndWorksOnlyWithAPool)
{
    auto manager = staticManager();
    // No pool exists yet, and still the message is about the parameter: the size is checked before
    // the pool.
    try
    {
        manager->getBuffer(0);
        FAIL() << "maxSize 0 accepted";
    }
    catch (const ITransferBufferManager::CInvalidParamException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid param maxSize: 0 passed to function getBuffer");
    }
    EXPECT_FALSE(manager->isAllocated());
    try
    {
        manager->getBuffer(10);
        FAIL() << "lent without a pool";
    }
    catch (const ITransferBufferManager::CInsufficientMemoryException& e)
    {
        EXPECT_STREQ(e.what(), "Unable to allocate memory from memory pool, all memory is used up");
    }
    EXPECT_TRUE(m_log.contains("getBuffer: Memory pool does not seem to be allocated!")) << m_log.text();

    manager->allocateMemoryPool(100);
    EXPECT_THROW(manager->getBuffer(0), ITransferBufferManager::CInvalidParamException);
    EXPECT_EQ(manager->getBufferRef(10)->getSize(), 10u);
}

TEST_F(CTransferBufferManagerTest, DynamicSizeFollowsTheMeasuredSpeed)
{
    CTRansferBufferManagerDynamic manager(FakeSystemResources::make(true, GiB));
    manager.allocateMemoryPool(0);
    struct Step
    {
        unsigned long long speed;
        unsigned long long maxSize;
        unsigned long long size;
    };
    // The wanted size is a fifth of the speed, at least 4096, or 20480 while the speed is 0: 20485
    // / 5 gives 4097, while 10000 / 5 gives 2000 and is raised. The caller's maximum comes last
    // and may go below the floor, as 1000 does.
    const Step steps[] = {
        {0, MiB, 20480},                                  // before any measurement
        {10000, MiB, 4096},                               // the floor
        {20485, MiB, 4097},                               // just above it
        {1000000, MiB, 200000},    {1000000, 1000, 1000}, // the caller's limit
        {GiB, UNLIMITED, 5242880},                        // the pool
    };
    for (const Step& s : steps)
    {
        manager.updateTransferSpeed(s.speed);
        EXPECT_EQ(manager.getBufferRef(s.maxSize)->getSize(), s.size) << "speed " << s.speed;
        // Nothing kept from an earlier step fits the next wanted size within a tenth.
        manager.deallocateMemoryPool();
        manager.allocateMemoryPool(0);
    }
}

TEST_F(CTransferBufferManagerTest, FreeBuffersWithinATenthOfTheWantedSizeAreReused)
{
    struct Case
    {
        unsigned long long freeSize;
        unsigned long long wanted;
        bool reused;
    };
    // A free buffer fits when its distance from the wanted size is less than a tenth of the wanted
    // size in whole numbers, here 20480 / 10 = 2048.
    const Case cases[] = {
        {20000, 20480, true},  // 480 < 2048
        {18000, 20480, false}, // 2480
        {22527, 20480, true},  // 2047
        {22528, 20480, false}, // 2048 is not less than a tenth
        {9, 9, false},         // a tenth of 9 is 0: nothing is close enough
    };
    for (const Case& c : cases)
    {
        auto manager = staticManager();
        manager->allocateMemoryPool(MiB);
        const char* kept = nullptr;
        {
            // The end of this block ends the lease, leaving the buffer free but still holding its
            // bytes in the pool; a new buffer therefore gets another address.
            CTransferBufferRef lease = manager->getBufferRef(c.freeSize);
            kept = lease->getRawPointer();
            lease->commitData(3); // released data is discarded
        }
        CTransferBufferRef lease = manager->getBufferRef(c.wanted);
        EXPECT_EQ(lease->getRawPointer() == kept, c.reused) << c.freeSize << " for " << c.wanted;
        // A reused buffer keeps its own size, which can be above the size asked for: 22527 bytes
        // for a request of 20480. A caller must go by getSize().
        EXPECT_EQ(lease->getSize(), c.reused ? c.freeSize : c.wanted);
        EXPECT_EQ(lease->getCommitedDataSize(), 0u);
    }
}

TEST_F(CTransferBufferManagerTest, FreeBuffersAreEvictedInListOrderUntilANewOneFits)
{
    auto manager = staticManager();
    manager->allocateMemoryPool(100);
    std::vector<const char*> starts;
    {
        // Three buffers take the first 90 bytes. The leases end in reverse order, c first, yet
        // eviction starts with a: dropping c and b would have placed the 50 bytes at offset 30,
        // not at 0.
        CTransferBufferRef a = manager->getBufferRef(30);
        CTransferBufferRef b = manager->getBufferRef(30);
        CTransferBufferRef c = manager->getBufferRef(30);
        starts = {a->getRawPointer(), b->getRawPointer(), c->getRawPointer()};
    }
    // 50 bytes fit only once the first two free buffers have gone; the third stays for reuse.
    CTransferBufferRef big = manager->getBufferRef(50);
    EXPECT_EQ(big->getRawPointer(), starts[0]);
    EXPECT_EQ(big->getSize(), 50u);
    CTransferBufferRef again = manager->getBufferRef(30);
    EXPECT_EQ(again->getRawPointer(), starts[2]);
}

TEST_F(CTransferBufferManagerTest, ShortageLendsTheLastGapAndThenThrows)
{
    auto manager = staticManager();
    manager->allocateMemoryPool(100);
    CTransferBufferRef a = manager->getBufferRef(60);
    CTransferBufferRef b = manager->getBufferRef(30);
    // 50 bytes are wanted but only the last 10 are free, so the lease is shorter than asked rather
    // than refused.
    CTransferBufferRef rest = manager->getBufferRef(50);
    EXPECT_EQ(rest->getSize(), 10u);
    EXPECT_EQ(rest->getRawPointer(), b->getRawPointer() + 30);
    EXPECT_THROW(manager->getBufferRef(5), ITransferBufferManager::CInsufficientMemoryException);

    // The leases are untouched by the failure.
    unsigned long long freeSize = 0;
    EXPECT_NE(a->getPointerForWriting(freeSize), nullptr);
    EXPECT_EQ(freeSize, 60u);
}

TEST_F(CTransferBufferManagerTest, DeallocationWaitsForTheLastLentBuffer)
{
    auto manager = staticManager();
    manager->allocateMemoryPool(100);
    {
        CTransferBufferRef lease = manager->getBufferRef(40);
        {
            // Returned before the drop is requested, so only the 40-byte lease holds the pool
            // back.
            CTransferBufferRef other = manager->getBufferRef(20);
        }
        manager->deallocateMemoryPool();
        EXPECT_TRUE(
            m_log.contains("Buffer Manager: received request for buffer deallocation, but there are active buffers!"));
        // For new requests the pool is gone at once, although its memory is kept until the last
        // lease ends; the log line for the real drop must not appear yet.
        EXPECT_FALSE(manager->isAllocated());
        EXPECT_THROW(manager->getBuffer(10), ITransferBufferManager::CInsufficientMemoryException);
        EXPECT_FALSE(m_log.contains("Deallocating memory pool"));

        // The lease stays usable until it ends.
        unsigned long long freeSize = 0;
        char* p = lease->getPointerForWriting(freeSize);
        ASSERT_NE(p, nullptr);
        std::memset(p, 'x', freeSize);
        lease->commitData(freeSize);
    }
    // No call was made in between: the end of the lease itself carried out the pending drop.
    EXPECT_TRUE(m_log.contains("Deallocating memory pool")) << m_log.text();
    EXPECT_FALSE(manager->isAllocated());

    manager->allocateMemoryPool(100);
    EXPECT_TRUE(manager->isAllocated());
    EXPECT_EQ(manager->getBufferRef(UNLIMITED)->getSize(), 100u);
}

TEST_F(CTransferBufferManagerTest, AllocatingAgainCancelsAScheduledDeallocationAndKeepsThePool)
{
    auto manager = staticManager();
    manager->allocateMemoryPool(100);
    CTransferBufferRef lease = manager->getBufferRef(10);
    manager->deallocateMemoryPool();
    ASSERT_FALSE(manager->isAllocated());

    // Called while the drop is still pending, so the 100-byte pool stays as it is, with 10 bytes
    // lent; that leaves the 90 bytes lent below.
    manager->allocateMemoryPool(1000);
    EXPECT_TRUE(manager->isAllocated());
    // The stored size says 1000, the real pool still has 100 bytes: the rest of it is lent.
    CTransferBufferRef rest = manager->getBufferRef(500);
    EXPECT_EQ(rest->getSize(), 90u);
    EXPECT_TRUE(m_log.contains("Too big memory block requested. Requested size: 500, full memory pool size: 100"))
        << m_log.text();
}

TEST_F(CTransferBufferManagerTest, ForeignBufferIsRefusedOnRelease)
{
    auto manager = staticManager();
    manager->allocateMemoryPool(100);
    char memory[10];
    CTransferBuffer foreign(memory, 10);
    // The two calls end differently: with no buffers at all the empty list is reported, later the
    // unknown buffer is. Neither changes what is lent.
    manager->releaseBuffer(foreign);
    EXPECT_TRUE(m_log.contains("releaseBuffer called, but buffers list is empty!")) << m_log.text();

    CTransferBufferRef lease = manager->getBufferRef(100);
    manager->releaseBuffer(foreign);
    EXPECT_TRUE(m_log.contains("Buffer passed to releaseBuffer not found in buffers list!")) << m_log.text();
    // The lent buffer is still lent: nothing is left to lend.
    EXPECT_THROW(manager->getBuffer(1), ITransferBufferManager::CInsufficientMemoryException);
}
