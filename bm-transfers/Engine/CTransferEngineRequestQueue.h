#pragma once

#include <Poco/Any.h>
#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <deque>

namespace bm_transfers
{

// The requests other threads post to an engine's worker thread, handed out one at a time in the order
// their AddRequest calls took the lock. Posting never waits for the engine's work: the lock is held only
// for the queue operations. Any thread may add; only the engine's worker pops.
//
// A request that cannot be queued for lack of memory is logged and AddRequest answers false. The stop
// request is never lost: when its element cannot be made, the queue remembers where it stood and hands
// it out in that place.
//
// Locks: m_mutex guards the deque, the sequence numbers, the remembered stop and the cancel flag; it is a
// leaf (nothing else is taken while it is held, not even the logger).
class CTransferEngineRequestQueue
{
public:
    // The request types and, in words, their payloads (a Poco::Any holding a copy).
    enum RequestType : std::uint32_t
    {
        // None.
        REQUEST_INITIATE_TRANSFERS = 1,
        // ITransferEngineCallback::ChannelInfo.
        REQUEST_CHANNEL_ADD = 2,
        // A list of the engine's file pointers.
        REQUEST_FILES_CANCEL = 3,
        // A list of the engine's file pointers.
        REQUEST_FILES_PAUSE = 4,
        // const ITransferChannel*.
        REQUEST_CHANNEL_PAUSED = 5,
        // A list of the engine's file pointers.
        REQUEST_FILES_RESUME = 6,
        // const ITransferChannel*.
        REQUEST_CHANNEL_COMPLETED = 7,
        // const ITransferChannel*.
        REQUEST_CHANNEL_ERROR = 8,
        // One file pointer of the engine's kind.
        REQUEST_FILE_ADD_PAUSED = 9,
        // The group, as a pointer to its own class.
        REQUEST_GROUP_REMOVE = 10,
        // None: stop every channel and leave the worker loop.
        REQUEST_STOP = 11,
        // The engine's FileInitInfo.
        REQUEST_FILES_INITIALIZE = 12,
        // CUploadGroup*.
        REQUEST_GROUP_MARK = 13,
        // ITransferEngineCallback::GroupResumeInfo.
        REQUEST_GROUP_RESUME = 14,
        // The upload engine's FileDequeuInfo.
        REQUEST_FILE_DEQUEUE = 15
    };

    // One request; the payload is the element's own copy.
    struct QueueElement
    {
        RequestType type = REQUEST_INITIATE_TRANSFERS;
        Poco::Any payload;
    };

    CTransferEngineRequestQueue();
    virtual ~CTransferEngineRequestQueue();
    CTransferEngineRequestQueue(const CTransferEngineRequestQueue&) = delete;
    CTransferEngineRequestQueue& operator=(const CTransferEngineRequestQueue&) = delete;

    // Appends a request with an empty payload. False when it could not be queued (logged).
    bool AddRequest(RequestType type);
    // Appends a request with a copy of the payload. False when it could not be queued (logged); a stop
    // request is queued all the same and answers true.
    bool AddRequest(RequestType type, const Poco::Any& payload);

    // Blocks until a request is there and hands out the oldest: true with type and payload filled (the
    // payload's earlier content is released). After CancelWait it answers false at once, leaving both
    // as they were and the requests in the queue.
    bool PopRequest(RequestType& type, Poco::Any& payload);

    // Ends the waiting for good: a PopRequest in progress returns false now, and every later one at once.
    void CancelWait();

protected:
    // Makes the element of one request; may throw std::bad_alloc or answer null when memory is short.
    virtual Poco::SharedPtr<QueueElement> createElement(RequestType type, const Poco::Any& payload);

private:
    struct Entry
    {
        std::uint64_t sequence = 0;
        Poco::SharedPtr<QueueElement> element;
    };

    bool stopIsNextNoLock() const;

    std::deque<Entry> m_requests;
    mutable Poco::FastMutex m_mutex;
    Poco::Condition m_available;
    bool m_waitCancelled = false;
    // Every request takes the next number when it takes the lock, queued or not.
    std::uint64_t m_nextSequence = 0;
    // A stop request that could not be queued: handed out once every request older than it is out.
    // One place is enough: the engine posts its next stop only after the last one ended its worker.
    bool m_hasUnqueuedStop = false;
    std::uint64_t m_unqueuedStopSequence = 0;
};

} // namespace bm_transfers
