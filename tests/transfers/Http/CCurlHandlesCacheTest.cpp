/*
 * Checks how a cache of curl handles lends them, takes them back and discards them. A test asks
 * getHandle for a handle by host, and the end of the loan object gives it back, so the inner
 * braces decide when a return happens. Whether a loan was new or reused is read from the raw CURL
 * pointers or by counting the "Reusing curl handle" lines in the log. The last test drops the log
 * checks and lets several threads borrow at once, keeping its own count of holders for each
 * pointer.
 */
#include "bm-transfers/Http/CCurlHandlesCache.h"
#include "tests/transfers/Http/HttpTestEnv.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace bm_transfers;

namespace
{

class CCurlHandlesCacheTest : public bremmel_test::HttpTest
{
protected:
    std::size_t count(const std::string& text, const std::string& what) const
    {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    CCurlHandlesCache m_cache;
};

} // namespace

TEST_F(CCurlHandlesCacheTest, LendsEachHandleToOneBorrowerAndReusesReturnedOnes)
{
    CURL* first;
    CURL* second;
    {
        // Locals end in reverse order, so a is the last of the three to be returned. That is why
        // the next loan for this host is expected to be first: the handle returned last is lent
        // first.
        CCurlCachedHandle a = m_cache.getHandle("host.test");
        CCurlCachedHandle b = m_cache.getHandle("host.test");
        first = a.get();
        second = b.get();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second);
        // Another host never gets them.
        CCurlCachedHandle other = m_cache.getHandle("other.test");
        EXPECT_NE(other.get(), first);
        EXPECT_NE(other.get(), second);
    }
    CCurlCachedHandle again = m_cache.getHandle("host.test");
    EXPECT_EQ(again.get(), first);
    const std::string log = logText();
    // The loans a, b and other each needed a new handle, and again was the one reuse.
    EXPECT_EQ(count(log, "Reusing curl handle: false"), 3u) << log;
    EXPECT_EQ(count(log, "Reusing curl handle: true"), 1u) << log;
}

TEST_F(CCurlHandlesCacheTest, AnInvalidatedLoanIsDestroyedWhenReturned)
{
    {
        CCurlCachedHandle a = m_cache.getHandle("host.test");
        a.markInvalid();
    }
    {
        CCurlCachedHandle b = m_cache.getHandle("host.test");
    }
    CCurlCachedHandle c = m_cache.getHandle("host.test");
    const std::string log = logText();
    // The invalid handle was not lent again: the second loan needed a new handle, the third reused it.
    EXPECT_EQ(count(log, "Reusing curl handle: false"), 2u) << log;
    EXPECT_EQ(count(log, "Reusing curl handle: true"), 1u) << log;
}

TEST_F(CCurlHandlesCacheTest, AfterDroppingAllHandlesEveryLoanIsANewHandle)
{
    {
        CCurlCachedHandle first = m_cache.getHandle("host.test");
    }
    // The optional lets the test end this loan by hand with reset(), after the drop.
    std::optional<CCurlCachedHandle> lent(m_cache.getHandle("host.test")); // the first again
    {
        CCurlCachedHandle idle = m_cache.getHandle("host.test"); // a second one, idle after this
        CCurlCachedHandle other = m_cache.getHandle("other.test");
    }
    m_cache.dropAllHandles();
    EXPECT_NE(lent->get(), nullptr); // a loan stays the borrower's until it comes back
    lent.reset();

    CCurlCachedHandle a = m_cache.getHandle("host.test");
    CCurlCachedHandle b = m_cache.getHandle("host.test");
    CCurlCachedHandle c = m_cache.getHandle("other.test");
    // New handles: first, idle, other, then a, b and c, which makes six. The one reuse is lent,
    // taken before the drop.
    const std::string log = logText();
    // Neither the idle handles nor the one lent out during the drop were lent again.
    EXPECT_EQ(count(log, "Reusing curl handle: false"), 6u) << log;
    EXPECT_EQ(count(log, "Reusing curl handle: true"), 1u) << log;
}

TEST_F(CCurlHandlesCacheTest, AHandleTheCacheNeverLentChangesNothing)
{
    CURL* lent;
    {
        CCurlCachedHandle a = m_cache.getHandle("host.test");
        lent = a.get();
    }
    CCurlHandle foreign(nullptr);
    m_cache.invalidateHandle(foreign);
    m_cache.releaseHandle(foreign);
    CCurlCachedHandle b = m_cache.getHandle("host.test");
    EXPECT_EQ(b.get(), lent);
    // Neither call may take over or destroy a handle the cache did not lend.
    EXPECT_NE(foreign.get(), nullptr);
}

TEST_F(CCurlHandlesCacheTest, AMovedLoanIsReturnedOnce)
{
    CURL* lent;
    {
        CCurlCachedHandle a = m_cache.getHandle("host.test");
        CCurlCachedHandle b(std::move(a));
        lent = b.get();
        // The moved-from loan holds nothing, so its end has nothing to give back. A second return
        // would let c and d below both receive the same handle.
        EXPECT_EQ(a.get(), nullptr);
    }
    CCurlCachedHandle c = m_cache.getHandle("host.test");
    CCurlCachedHandle d = m_cache.getHandle("host.test");
    EXPECT_EQ(c.get(), lent);
    EXPECT_NE(d.get(), lent);
}

TEST_F(CCurlHandlesCacheTest, ConcurrentBorrowersNeverShareAHandle)
{
    bm_transfers::CLogger::getInstance()->setVerbose(false);
    std::mutex mutex;
    std::map<CURL*, int> holders;
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                CCurlCachedHandle loan = m_cache.getHandle(t % 2 ? "a.test" : "b.test");
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // The old count must be 0; anything else means another thread holds this
                    // handle right now.
                    if (holders[loan.get()]++ != 0)
                        shared = true;
                }
                // Rounds 0, 50, 100 and 150 discard their handle, so destruction is mixed with
                // reuse.
                if (i % 50 == 0)
                    loan.markInvalid();
                // The count must go down while the loan is still held, or the next borrower could
                // see a stale 1. The lock is declared after the loan and so is released before the
                // handle goes back.
                std::lock_guard<std::mutex> lock(mutex);
                --holders[loan.get()];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(shared);
}
