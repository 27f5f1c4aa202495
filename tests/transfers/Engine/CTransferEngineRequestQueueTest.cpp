/*
 * Exercises the queue that carries typed requests, with an optional Poco::Any payload, from
 * several threads to a worker. PopRequest blocks until there is a request, then overwrites the
 * type and payload passed to it and returns true. A request whose element cannot be made is
 * dropped and answered with false, except a stop, which must still come out in its turn because a
 * worker waiting for it would otherwise not end. After CancelWait, PopRequest returns false and
 * leaves its outputs as they were.
 */
#include "bm-transfers/Engine/CTransferEngineRequestQueue.h"
#include "tests/support/Wait.h"
#include "tests/transfers/Engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <new>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using bm_transfers::CTransferEngineRequestQueue;
using Queue = CTransferEngineRequestQueue;

namespace
{

// A queue whose next element cannot be made: the allocation answers null or throws, as memory
// shortage would.
class ShortOfMemoryQueue : public CTransferEngineRequestQueue
{
public:
    enum Failure
    {
        NONE,
        NULL_ELEMENT,
        THROWS
    };
    // Arms one failure, for the next element made; later requests succeed again.
    void failNext(Failure failure) { m_failure = failure; }

protected:
    // AddRequest gets its elements from here, so failing here stands for both ways an allocation
    // can fail: a null pointer or an exception.
    Poco::SharedPtr<QueueElement> createElement(RequestType type, const Poco::Any& payload) override
    {
        const Failure failure = m_failure;
        // Disarmed before failing, since both failure paths leave the method early.
        m_failure = NONE;
        if (failure == NULL_ELEMENT)
            return Poco::SharedPtr<QueueElement>();
        if (failure == THROWS)
            throw std::bad_alloc();
        return CTransferEngineRequestQueue::createElement(type, payload);
    }

private:
    Failure m_failure = NONE;
};

class RequestQueueTest : public bremmel_engine_test::EngineLogFixture
{
};

} // namespace

TEST_F(RequestQueueTest, RequestsFromManyThreadsComeOutOnceEachInTheOrderEachThreadAddedThem)
{
    Queue queue;
    constexpr int producers = 4;
    constexpr int perProducer = 500;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
    {
        // The producer number is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.AddRequest(Queue::REQUEST_CHANNEL_COMPLETED, Poco::Any(std::make_pair(p, i)));
        });
    }
    // The number expected next from each producer. A missing entry reads as 0, which is also the
    // first number a producer adds. Order between different producers is left open.
    std::map<int, int> nextOf;
    std::set<std::pair<int, int>> seen;
    // Pops while the producers may still be adding, so it can also meet an empty queue and wait.
    // The count is exactly 4 times 500, as one pop more would block for good.
    for (int n = 0; n < producers * perProducer; ++n)
    {
        // Starts as a type that no producer adds, so a pop that left it unset would be caught.
        Queue::RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
        Poco::Any payload;
        ASSERT_TRUE(queue.PopRequest(type, payload));
        ASSERT_EQ(type, Queue::REQUEST_CHANNEL_COMPLETED);
        const auto item = Poco::AnyCast<std::pair<int, int>>(payload);
        EXPECT_TRUE(seen.insert(item).second) << "handed out twice";
        EXPECT_EQ(item.second, nextOf[item.first]) << "out of order for producer " << item.first;
        nextOf[item.first] = item.second + 1;
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(producers * perProducer));
}

TEST_F(RequestQueueTest, PopOnAnEmptyQueueWaitsForTheNextRequest)
{
    Queue queue;
    std::atomic<bool> returned{false};
    Queue::RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
    Poco::Any payload;
    std::thread worker([&] {
        queue.PopRequest(type, payload);
        returned = true;
    });
    // Nothing to hand out yet: the worker must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    queue.AddRequest(Queue::REQUEST_GROUP_MARK, Poco::Any(42));
    // The worker writes type and payload without a lock, so they may be read only after this join.
    worker.join();
    EXPECT_EQ(type, Queue::REQUEST_GROUP_MARK);
    EXPECT_EQ(Poco::AnyCast<int>(payload), 42);
}

TEST_F(RequestQueueTest, PayloadIsTheQueuesOwnCopyAndReplacesWhatTheCallerHeld)
{
    Queue queue;
    std::list<int> files{1, 2, 3};
    queue.AddRequest(Queue::REQUEST_FILES_CANCEL, Poco::Any(files));
    // The caller's list is changed after the request was added, yet the pop must still give 1, 2,
    // 3.
    files.clear();
    files.push_back(9);

    Queue::RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
    // Starts with a string, so the cast to a list below would throw if the pop left the old value
    // in place.
    Poco::Any payload(std::string("stale"));
    ASSERT_TRUE(queue.PopRequest(type, payload));
    EXPECT_EQ(type, Queue::REQUEST_FILES_CANCEL);
    EXPECT_EQ(Poco::AnyCast<std::list<int>>(payload), (std::list<int>{1, 2, 3}));

    // A request without payload leaves the caller's payload empty, not holding the previous one.
    queue.AddRequest(Queue::REQUEST_INITIATE_TRANSFERS);
    ASSERT_TRUE(queue.PopRequest(type, payload));
    EXPECT_EQ(type, Queue::REQUEST_INITIATE_TRANSFERS);
    EXPECT_TRUE(payload.empty());
}

TEST_F(RequestQueueTest, RequestThatCannotBeMadeIsLoggedAndTheNextOneStillComesOut)
{
    for (auto failure : {ShortOfMemoryQueue::NULL_ELEMENT, ShortOfMemoryQueue::THROWS})
    {
        SCOPED_TRACE(failure);
        ShortOfMemoryQueue queue;
        queue.failNext(failure);
        // The caller learns of the loss from the answer. The next request then comes out first, so
        // the failed one leaves no gap or empty entry behind.
        EXPECT_FALSE(queue.AddRequest(Queue::REQUEST_FILES_PAUSE, Poco::Any(1)));
        EXPECT_TRUE(queue.AddRequest(Queue::REQUEST_FILES_RESUME, Poco::Any(2)));

        Queue::RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
        Poco::Any payload;
        ASSERT_TRUE(queue.PopRequest(type, payload));
        EXPECT_EQ(type, Queue::REQUEST_FILES_RESUME);
        EXPECT_EQ(Poco::AnyCast<int>(payload), 2);
    }
    EXPECT_TRUE(logged("Engine request queue: no memory for request 4, the request is dropped"));
}

TEST_F(RequestQueueTest, StopRequestThatCannotBeMadeStillComesOutInItsPlace)
{
    for (auto failure : {ShortOfMemoryQueue::NULL_ELEMENT, ShortOfMemoryQueue::THROWS})
    {
        SCOPED_TRACE(failure);
        ShortOfMemoryQueue queue;
        queue.AddRequest(Queue::REQUEST_CHANNEL_ERROR, Poco::Any(1));
        // Armed after the first request was added, so the failure hits the stop.
        queue.failNext(failure);
        // True although no element could be made: the stop is kept, with its place between the two
        // error requests.
        EXPECT_TRUE(queue.AddRequest(Queue::REQUEST_STOP));
        queue.AddRequest(Queue::REQUEST_CHANNEL_ERROR, Poco::Any(2));

        std::vector<Queue::RequestType> order;
        for (int i = 0; i < 3; ++i)
        {
            Queue::RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
            // Filled anew for each pop, so the check on the stop proves that the pop cleared it.
            Poco::Any payload(std::string("previous"));
            ASSERT_TRUE(queue.PopRequest(type, payload));
            order.push_back(type);
            if (type == Queue::REQUEST_STOP)
            {
                EXPECT_TRUE(payload.empty());
            }
        }
        EXPECT_EQ(order, (std::vector<Queue::RequestType>{Queue::REQUEST_CHANNEL_ERROR, Queue::REQUEST_STOP,
                                                          Queue::REQUEST_CHANNEL_ERROR}));
    }
}

TEST_F(RequestQueueTest, StopThatCannotBeMadeWakesAWaitingWorker)
{
    ShortOfMemoryQueue queue;
    Queue::RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
    Poco::Any payload;
    std::thread worker([&] { queue.PopRequest(type, payload); });
    queue.failNext(ShortOfMemoryQueue::NULL_ELEMENT);
    // The worker may already be waiting or may not have reached its pop yet; the stop has to get
    // through in both cases, or the join below would hang.
    queue.AddRequest(Queue::REQUEST_STOP);
    worker.join();
    EXPECT_EQ(type, Queue::REQUEST_STOP);
}

TEST_F(RequestQueueTest, CancelWaitEndsAWaitingPopAndLeavesItsOutputsAlone)
{
    Queue queue;
    // This type and the payload 7 are markers: they must still be there after the cancelled pops.
    Queue::RequestType type = Queue::REQUEST_GROUP_REMOVE;
    Poco::Any payload(7);
    // Starts as true, so the false checked below can only come from PopRequest.
    std::atomic<bool> answer{true};
    std::thread worker([&] { answer = queue.PopRequest(type, payload); });
    // May run before the worker reaches its pop. The cancellation lasts, so a pop that begins
    // later returns false as well.
    queue.CancelWait();
    worker.join();
    EXPECT_FALSE(answer.load());

    // Later requests are kept, but nothing is handed out any more.
    queue.AddRequest(Queue::REQUEST_GROUP_RESUME, Poco::Any(1));
    // Returns at once with false although a request is queued.
    EXPECT_FALSE(queue.PopRequest(type, payload));
    EXPECT_EQ(type, Queue::REQUEST_GROUP_REMOVE);
    EXPECT_EQ(Poco::AnyCast<int>(payload), 7);
}
