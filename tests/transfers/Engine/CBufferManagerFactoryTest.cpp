/*
 * Checks that the factory picks the manager type from the one number it gets, 0 giving the dynamic
 * manager and 1 the static one, and that both can then allocate a pool.
 */
#include "bm-transfers/Engine/CBufferManagerFactory.h"
#include "bm-transfers/Buffers/CTRansferBufferManagerDynamic.h"
#include "bm-transfers/Buffers/CTransferBufferManagerStatic.h"
#include "tests/transfers/Buffers/BufferTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bm_transfers;

TEST(CBufferManagerFactoryTest, ZeroGivesTheSpeedAdaptiveManagerAndASizeTheFixedOne)
{
    bremmel_test::LibraryLogCapture log;
    std::unique_ptr<ITransferBufferManager> dynamic(CBufferManagerFactory::createBufferManager(0));
    ASSERT_NE(dynamic, nullptr);
    EXPECT_NE(dynamic_cast<CTRansferBufferManagerDynamic*>(dynamic.get()), nullptr);

    std::unique_ptr<ITransferBufferManager> fixed(CBufferManagerFactory::createBufferManager(1));
    ASSERT_NE(dynamic_cast<CTransferBufferManagerStatic*>(fixed.get()), nullptr);
    // Even a request of 0 must leave a buffer to hand out. Asking for 100 then yields a buffer of
    // size 1, the size given to the factory.
    fixed->allocateMemoryPool(0);
    EXPECT_EQ(fixed->getBufferRef(100)->getSize(), 1u);

    // The platform's free-memory query sizes the pool of a real manager.
    dynamic->allocateMemoryPool(1ull << 40);
    EXPECT_TRUE(dynamic->isAllocated());
    // Either text passes, because the outcome of the query depends on the machine; the pool must
    // be allocated in both cases.
    EXPECT_TRUE(log.contains("Ammount of system memory available:") ||
                log.contains("Failed to obtain available system memory!"))
        << log.text();
}
