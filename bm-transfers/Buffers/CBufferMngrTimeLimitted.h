#pragma once

#include "bm-transfers/Buffers/CTransferBufferRef.h"

#include <Poco/SharedPtr.h>
#include <Poco/Timestamp.h>

#include <functional>
#include <stdexcept>

namespace bm_transfers
{

class ITransferBufferManager;

// Wraps a file's buffer manager for one channel loop: a shortage of buffers is passed on as it is
// until 60 seconds have gone by without a successful lease, and from then on as TimeoutException.
// Belongs to one thread and takes no lock.
class CBufferMngrTimeLimitted
{
public:
    class TimeoutException : public std::runtime_error
    {
    public:
        TimeoutException();
    };

    // Tells the current time; tests step it by hand.
    using Clock = std::function<Poco::Timestamp()>;

    explicit CBufferMngrTimeLimitted(const Poco::SharedPtr<ITransferBufferManager>& manager);
    CBufferMngrTimeLimitted(const Poco::SharedPtr<ITransferBufferManager>& manager, Clock clock);

    // A lease with room to write into. Throws ITransferBufferManager::CInsufficientMemoryException
    // while the shortage is young, TimeoutException once it lasts; other failures pass untouched.
    CTransferBufferRef getBufferRef(unsigned long long maxSize);

private:
    Poco::SharedPtr<ITransferBufferManager> m_manager;
    Clock m_clock;
    // The time of the last successful lease, at first the construction.
    Poco::Timestamp m_lastLease;
};

} // namespace bm_transfers
