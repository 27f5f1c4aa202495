#pragma once

#include "bm-transfers/Engine/TransferDefs.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <string>

namespace bm_transfers
{

class ITransferFile;

// One part of one file moving on a thread of its own. File objects create channels and subscribe to
// their events; engines start, pause, resume and stop them and pass them their limits. Held through
// Poco::SharedPtr<ITransferChannel>; include this header wherever such a pointer is released, so that
// the release policy below is the one in force.
class ITransferChannel
{
public:
    // 0 new, 1 running, 2 error, 3 completed, 4 paused, 5 canceled, 6 stopped.
    enum State : std::uint32_t
    {
        STATE_NEW = 0,
        STATE_RUNNING = 1,
        STATE_ERROR = 2,
        STATE_COMPLETED = 3,
        STATE_PAUSED = 4,
        STATE_CANCELED = 5,
        STATE_STOPPED = 6
    };

    // What a state event carries; the error type means something with STATE_ERROR only.
    struct StateEventData
    {
        State state = STATE_NEW;
        transfer_defs::FileErrorType errorType = transfer_defs::FILE_ERROR_NONE;
    };

    // A signed change of the bytes the channel counts as transferred; negative values take back
    // progress reported earlier.
    Poco::BasicEvent<const long long, Poco::FastMutex> progressEvent;
    Poco::BasicEvent<const StateEventData, Poco::FastMutex> stateEvent;

    virtual ~ITransferChannel() = default;

    // Attempts per run; ignored while the thread runs.
    virtual void setMaxRetries(std::uint32_t maxRetries) = 0;
    // Bytes per second, 0 for no limit; read by the data pump once per pass.
    virtual void setMaxTransferSpeed(std::uint32_t bytesPerSecond) = 0;
    virtual void setTimeouts(const transfer_defs::TransferTimeouts& timeouts) = 0;
    virtual void setUrl(const std::string& url) = 0;
    virtual void setFilePath(const std::string& path) = 0;
    // Starts the thread unless it runs; 0 when started or already running.
    virtual int start() = 0;
    // Ends the run as canceled and waits for the thread.
    virtual void cancel() = 0;
    virtual bool isStarted() = 0;
    // Asks the thread to stop; the callback is called exactly once, with true when the channel ended
    // as asked (or never ran), on the caller's thread or on the channel's.
    virtual void stopAsync(const std::function<void(bool)>& callback) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() = 0;
    virtual std::uint64_t getOffset() = 0;
    virtual ITransferFile* getParent() = 0;
    virtual void setParent(ITransferFile* parent) = 0;

    // Called by the release policy when the last shared reference goes. A channel whose own thread
    // lets go of it (from one of its event handlers) cannot join that thread: it stops and deletes
    // itself when the thread ends. Any other thread deletes it at once.
    virtual void releaseLastReference() = 0;
};

} // namespace bm_transfers

namespace Poco
{

// The last Poco::SharedPtr to a channel hands it to the channel itself, which decides whether it can
// be deleted on the releasing thread.
template <> class ReleasePolicy<bm_transfers::ITransferChannel>
{
public:
    static void release(bm_transfers::ITransferChannel* channel) noexcept
    {
        if (channel)
            channel->releaseLastReference();
    }
};

} // namespace Poco
