/*
 * Puts one dynamic buffer manager under load from four leasing threads and a fifth that keeps
 * changing the speed and dropping the pool. Each leasing thread fills its buffer with its own
 * letter, yields and reads it back; a foreign letter means that two leases shared bytes. An atomic
 * flag ends the fifth thread once the others are joined, and only then are the counters and the
 * final state checked.
 */
#include "bm-transfers/Buffers/CTRansferBufferManagerDynamic.h"
#include "tests/transfers/Buffers/BufferTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace bm_transfers;

// Channel threads lease, fill and check buffers while the file's thread reports speeds and drops and
// re-creates the pool: no lease may ever share bytes with another, and every lease must come back.
TEST(CTransferBufferManagerConcurrencyTest, LeasesOfChannelThreadsNeverOverlap)
{
    bremmel_test::LibraryLogCapture log;
    CTRansferBufferManagerDynamic manager(bremmel_test::FakeSystemResources::make(true, 1ull << 30));
    manager.allocateMemoryPool(256 * 1024);

    const int channels = 4;
    const int rounds = 400;
    std::atomic<int> overlaps{0};
    std::atomic<int> leases{0};
    std::atomic<bool> channelsDone{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < channels; ++t)
    {
        // t is captured by value because the loop changes it; the rest is captured by reference
        // and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            const char mark = static_cast<char>('a' + t);
            for (int i = 0; i < rounds; ++i)
            {
                try
                {
                    // Sizes run from 1000 to 39883 bytes, and the channel number shifts them so
                    // that channels differ in the same round.
                    CTransferBufferRef lease = manager.getBufferRef(1000 + 997 * ((i + t) % 40));
                    unsigned long long freeSize = 0;
                    char* p = lease->getPointerForWriting(freeSize);
                    if (!p)
                        continue;
                    for (unsigned long long k = 0; k < freeSize; ++k)
                        p[k] = mark;
                    lease->commitData(freeSize);
                    std::this_thread::yield();
                    for (unsigned long long k = 0; k < freeSize; ++k)
                    {
                        if (lease->getRawPointer()[k] != mark)
                        {
                            ++overlaps;
                            break;
                        }
                    }
                    ++leases;
                }
                catch (const ITransferBufferManager::CInsufficientMemoryException&)
                {
                    // The pool was being dropped; the channel tries again.
                }
            }
        });
    }
    threads.emplace_back([&] {
        unsigned long long speed = 0;
        while (!channelsDone)
        {
            speed = (speed + 7919) % 200000;
            manager.updateTransferSpeed(speed);
            // Divided by 5, 7919 leaves 4 and 200000 leaves nothing, so this holds on every fifth
            // pass.
            if (speed % 5 == 0)
            {
                manager.deallocateMemoryPool();
                manager.allocateMemoryPool(256 * 1024);
            }
            (void)manager.isAllocated();
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < channels; ++t)
        threads[static_cast<size_t>(t)].join();
    // Must follow the joins of the channels and precede the last join, which would otherwise wait
    // forever.
    channelsDone = true;
    threads.back().join();

    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(leases, 0);
    // Every lease came back: the pool can be dropped at once.
    manager.deallocateMemoryPool();
    EXPECT_FALSE(manager.isAllocated());
    EXPECT_FALSE(log.contains("not found in buffers list")) << log.text();
}
