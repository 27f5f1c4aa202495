/*
 * Checks how a time-limited wrapper around a buffer manager turns a lasting shortage into a
 * time-out. The wrapper reads the time from a function that returns the fixture's m_now, so the
 * tests move the clock by hand and never sleep. The shortage comes from leasing the whole 100-byte
 * pool directly from the inner manager, or from a manager whose only buffer has no room.
 */
#include "bm-transfers/Buffers/CBufferMngrTimeLimitted.h"
#include "bm-transfers/Buffers/CTransferBufferManagerStatic.h"
#include "tests/transfers/Buffers/BufferTestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace bm_transfers;

namespace
{

class CBufferMngrTimeLimittedTest : public ::testing::Test
{
protected:
    CBufferMngrTimeLimittedTest()
        : m_static(
              new CTransferBufferManagerStatic(1ull << 40, bremmel_test::FakeSystemResources::make(true, 1ull << 30))),
          m_manager(m_static)
    {
        m_manager->allocateMemoryPool(100);
    }

    CBufferMngrTimeLimitted::Clock clock()
    {
        return [this] { return Poco::Timestamp(m_now); };
    }
    // Poco timestamps count microseconds, hence the factor 1000.
    void advanceMs(Poco::Timestamp::TimeDiff ms) { m_now += ms * 1000; }

    bremmel_test::LibraryLogCapture m_log;
    Poco::Timestamp::TimeVal m_now = 1000000000000LL;
    // Raw pointer to the object that m_manager owns; it must be declared first because m_manager
    // is initialised from it.
    CTransferBufferManagerStatic* m_static;
    Poco::SharedPtr<ITransferBufferManager> m_manager;
};

// Lends a buffer that has no room at all.
class FullBufferManager : public ITransferBufferManager
{
public:
    void allocateMemoryPool(unsigned long long) override {}
    void deallocateMemoryPool() override {}
    bool isAllocated() override { return true; }
    CTransferBufferRef getBufferRef(unsigned long long maxSize) override
    {
        return CTransferBufferRef(this, getBuffer(maxSize));
    }
    CTransferBuffer& getBuffer(unsigned long long) override { return m_buffer; }
    void releaseBuffer(CTransferBuffer&) override { ++released; }
    void updateTransferSpeed(unsigned long long) override {}

    int released = 0;

private:
    CTransferBuffer m_buffer{nullptr, 0};
};

} // namespace

TEST_F(CBufferMngrTimeLimittedTest, ShortageBecomesATimeoutAfterSixtySecondsWithoutALease)
{
    CBufferMngrTimeLimitted limited(m_manager, clock());
    std::optional<CTransferBufferRef> all;
    all.emplace(m_manager->getBufferRef(100));

    // Time runs from the wrapper's construction, not from the first failed request: the failure at
    // 59999 ms does not restart it, and one more millisecond reaches the limit of 60000.
    advanceMs(59999);
    EXPECT_THROW(limited.getBufferRef(10), ITransferBufferManager::CInsufficientMemoryException);
    advanceMs(1);
    try
    {
        limited.getBufferRef(10);
        FAIL() << "no time-out";
    }
    catch (const CBufferMngrTimeLimitted::TimeoutException& e)
    {
        EXPECT_STREQ(e.what(), "Timeout waiting for buffer");
    }

    // A successful lease starts the count again.
    all.reset();
    advanceMs(1000);
    // This lease ends with the statement, so the next line can take all 100 bytes again.
    EXPECT_EQ(limited.getBufferRef(100)->getSize(), 100u);
    all.emplace(m_manager->getBufferRef(100));
    advanceMs(59999);
    EXPECT_THROW(limited.getBufferRef(10), ITransferBufferManager::CInsufficientMemoryException);
    advanceMs(1);
    EXPECT_THROW(limited.getBufferRef(10), CBufferMngrTimeLimitted::TimeoutException);
}

TEST_F(CBufferMngrTimeLimittedTest, OtherFailuresPassUntouched)
{
    CBufferMngrTimeLimitted limited(m_manager, clock());
    // Twice the limit has passed, yet a request for 0 bytes keeps its own exception: only a
    // shortage is converted.
    advanceMs(120000);
    EXPECT_THROW(limited.getBufferRef(0), ITransferBufferManager::CInvalidParamException);
}

TEST_F(CBufferMngrTimeLimittedTest, BufferWithoutRoomGoesBackAndCountsAsShortage)
{
    FullBufferManager* full = new FullBufferManager;
    Poco::SharedPtr<ITransferBufferManager> manager(full);
    CBufferMngrTimeLimitted limited(manager, clock());
    EXPECT_THROW(limited.getBufferRef(10), ITransferBufferManager::CInsufficientMemoryException);
    // The useless buffer is given back even though the call throws; the second count below shows
    // the same on the time-out path.
    EXPECT_EQ(full->released, 1);
    EXPECT_TRUE(m_log.contains("Received NULL or empty buffer when querying from Buffer Manager! Most likely all "
                               "buffers are used up!"))
        << m_log.text();
    advanceMs(60000);
    EXPECT_THROW(limited.getBufferRef(10), CBufferMngrTimeLimitted::TimeoutException);
    EXPECT_EQ(full->released, 2);
}
