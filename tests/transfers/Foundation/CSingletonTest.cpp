/*
 * Tests the lazy singleton template: one instance when threads race for it, a new one after
 * uninitialize(), a retry after a failed constructor, and one instance shared between library and
 * caller. Two small local types record how often they are built and destroyed. Their static
 * counters are never reset, so the exact counts depend on the tests running in the order written
 * here when they share a process.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace bm_transfers;

namespace
{

// Numbers its instances from 1, so a test can tell a new object from an old one even at the same
// address. The counters are atomic because a faulty singleton could build several at once.
struct Counted
{
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> gone{0};
    Counted() : serial(++made) {}
    ~Counted() { ++gone; }
    int serial;
};

// Counts the attempt before throwing, so the failed construction is included.
struct FailsFirst
{
    static inline int attempts = 0;
    FailsFirst()
    {
        if (++attempts == 1)
            throw std::runtime_error("not yet");
    }
};

} // namespace

TEST(CSingletonTest, ThreadsMeetingAtFirstUseShareOneInstance)
{
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    // One slot per thread, sized before the threads start, so they can write without a lock.
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The predicate lets a thread that arrives after notify_all() pass at once instead
                // of waiting forever.
                go.wait(lock, [&] { return started; });
            }
            seen[i] = CSingleton<Counted>::getInstance();
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(Counted::made, 1);
    for (Counted* instance : seen)
        EXPECT_EQ(instance, seen[0]);
    // Equal pointers alone would also be satisfied if all of them were null.
    ASSERT_NE(seen[0], nullptr);
}

// Compares serial numbers because a new object may reuse the freed address. The last
// uninitialize() finds no instance and must do nothing, so the count of destroyed objects stays at
// 2.
TEST(CSingletonTest, UninitializeDestroysAndTheNextUseMakesAFreshOne)
{
    Counted* first = CSingleton<Counted>::getInstance();
    ASSERT_NE(first, nullptr);
    const int firstSerial = first->serial;
    CSingleton<Counted>::uninitialize();
    EXPECT_EQ(Counted::gone, 1);

    Counted* second = CSingleton<Counted>::getInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->serial, firstSerial + 1);
    EXPECT_EQ(CSingleton<Counted>::getInstance(), second);

    CSingleton<Counted>::uninitialize();
    CSingleton<Counted>::uninitialize();
    EXPECT_EQ(Counted::gone, 2);
}

// The exception reaches the caller and no half-made instance is kept. The second call builds the
// object, and the third returns it without another attempt.
TEST(CSingletonTest, AThrowingConstructorLeavesNothingAndTheNextCallTriesAgain)
{
    EXPECT_THROW(CSingleton<FailsFirst>::getInstance(), std::runtime_error);
    FailsFirst* instance = CSingleton<FailsFirst>::getInstance();
    EXPECT_NE(instance, nullptr);
    EXPECT_EQ(FailsFirst::attempts, 2);
    EXPECT_EQ(CSingleton<FailsFirst>::getInstance(), instance);
}

TEST(CSingletonTest, TheLibraryAndItsCallersShareOneInstancePerType)
{
    // getInstance() of the configuration is compiled into the library; the call below is compiled here.
    CBmTransfersGlobalConfig* fromLibrary = CBmTransfersGlobalConfig::getInstance();
    ASSERT_NE(fromLibrary, nullptr);
    EXPECT_EQ(CSingleton<CBmTransfersGlobalConfig>::getInstance(), fromLibrary);

    // Written through one access path and read through the other, which would fail if each side
    // had its own static instance.
    CSingleton<CBmTransfersGlobalConfig>::getInstance()->setRestEndPointUrl("https://shared.example.test");
    EXPECT_EQ(fromLibrary->getRestEndPointUrl(), "https://shared.example.test");
}
