#pragma once

#include "Porting/ILocalFile.h"
#include "bm-transfers/Channels/ITransferChannel.h"
#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Foundation/CBucketSpecificLogger.h"
#include "bm-transfers/Http/CCurlSession.h"

#include <Poco/Condition.h>
#include <Poco/MD5Engine.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Poco
{
class URI;
namespace Net
{
class HTTPRequest;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace bm_transfers
{

class ITransferBufferManager;

// What upload and download channels share: the thread and its attempt loop with retries and
// reconnects, pause, cancel and stop, the final state with its error type, the opening of the local
// file, the request that starts each attempt, and the data pump that moves one attempt's bytes under
// the speed limit. The direction-specific steps are the hooks below.
//
// Locks: m_mutex guards the URL, the parent, the stop callbacks, the expected final state and the
// derived classes' part details; the paused thread waits on m_pauseCondition with it. m_threadMutex
// serialises start, cancel and destruction (which join the thread); the channel thread never takes it.
// The state and the speed limit are atomics read without a lock. No lock is held while events are
// notified or stop callbacks are called.
class CTransferChannelBase : public ITransferChannel, public Poco::Runnable
{
public:
    // The part: the local file, the part's offset in it and its size in bytes.
    struct PartFileSpec
    {
        std::string filePath;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    // The data pump's clock and its sleep in milliseconds; tests replace both. The default sleep ends
    // early when the channel is paused, canceled or stopped.
    struct PumpTiming
    {
        std::function<Poco::Timestamp()> now;
        std::function<void(long)> sleep;
    };

    // Uncounted retries (a redirect, a refreshed URL) in a row before a retry counts as an attempt.
    static constexpr unsigned kMaxUncountedRetries = 5;

    // The parent must not be null; the file uid and the log prefix are read from it here.
    CTransferChannelBase(std::string&& url, const PartFileSpec& part, ITransferFile* parent, std::uint32_t index,
                         Poco::SharedPtr<ITransferBufferManager> bufferManager, bool isNew, bool computeMd5);
    ~CTransferChannelBase() override;
    CTransferChannelBase(const CTransferChannelBase&) = delete;
    CTransferChannelBase& operator=(const CTransferChannelBase&) = delete;

    void setMaxRetries(std::uint32_t maxRetries) override;
    void setMaxTransferSpeed(std::uint32_t bytesPerSecond) override;
    void setTimeouts(const transfer_defs::TransferTimeouts& timeouts) override;
    void setUrl(const std::string& url) override;
    void setFilePath(const std::string& path) override;
    int start() override;
    void cancel() override;
    bool isStarted() override;
    void stopAsync(const std::function<void(bool)>& callback) override;
    void pause() override;
    void resume() override;
    bool isPaused() override;
    std::uint64_t getOffset() override;
    ITransferFile* getParent() override;
    void setParent(ITransferFile* parent) override;
    void releaseLastReference() override;

    // The share of an engine-wide limit for each of `channels` channels: 0 (none) only when there is
    // no limit; a share that integer division would round down to 0 stays a limit of 1 byte per second.
    static std::uint32_t speedShare(std::uint32_t totalBytesPerSecond, std::uint32_t channels);

protected:
    // The thread body: the attempt loop and the end.
    void run() override;

    // Before every connection attempt: obtain the URL and the request details. Base: 0.
    virtual dt_error onBeforeConnectionInit();
    // What a failed connection attempt means; 0 retries at once without counting an attempt. Base: 2.
    virtual dt_error onConnectionFailure(dt_error error);
    // Fills the request head; startPosition is how many bytes of the part are already transferred.
    virtual void onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request, std::uint64_t startPosition);
    // Reads what the peer answers before the body moves. Base: 0.
    virtual dt_error onAfterRequestSent();
    // Ends an attempt whose bytes all moved (final response, checksum). Base: 0.
    virtual dt_error onTransferComplete();
    // Produces up to capacity bytes into the buffer.
    virtual dt_error onGetData(ILocalFile& file, char* buffer, std::uint64_t capacity, std::uint64_t& count) = 0;
    // Consumes the data; count is what it took.
    virtual dt_error onSendData(ILocalFile& file, char* data, std::uint64_t length, std::uint64_t& count) = 0;
    // Whether an attempt may resume where the previous one stopped.
    virtual bool isRangeRequestSupported() = 0;
    virtual ILocalFile::open_mode_t getFileOpenMode() = 0;
    // Records the state in the part's database row.
    virtual void onDbStateModify(ITransferChannel::State state) = 0;

    dt_error openFile(ILocalFile& file, std::uint64_t transferred);
    dt_error initiateConnection(std::uint64_t transferred, bool forceFresh);
    void httpRequestGenerate(const Poco::URI& uri, std::uint64_t startPosition, Poco::Net::HTTPRequest& request);
    // Reads a response head; body bytes that came with it go into `surplus`. A malformed head is a
    // failed exchange (2), not an exception.
    dt_error receiveHttpResponse(Poco::Net::HTTPResponse& response, std::vector<char>& surplus);
    // Reads the next response head of the exchange, starting with the bytes left over by the previous
    // head when there are any. What follows the head stays in `pending`. Give a fresh response object.
    dt_error receiveNextHttpResponse(Poco::Net::HTTPResponse& response, std::vector<char>& pending);
    void sendStateEvent(ITransferChannel::State state, transfer_defs::FileErrorType errorType);
    // Reports the pause and waits until the state is no longer 4.
    void onPause();

    // The data pump (one attempt's bytes).
    dt_error transfer(ILocalFile& file, std::uint64_t& remaining, std::uint64_t& moved);
    dt_error sendWholeDataBuffer(ILocalFile& file, char* data, std::uint64_t length);
    void sendProgressEvent(std::uint64_t remaining);
    void setPumpTiming(const PumpTiming& timing);

    // Stops and joins the thread; derived destructors call it first, so the thread never runs hooks of
    // a half-destroyed channel.
    void stopThread();
    // Waits up to ms while the channel neither pauses nor ends; false when it was woken by that.
    bool waitWhileRunning(long ms);

    std::string getUrl();
    // The URL as log lines may carry it: without its query.
    std::string getUrlForLog();
    const std::string& logPrefix() const { return m_logPrefix; }
    static bool isStopState(std::uint32_t state)
    {
        return state == STATE_PAUSED || state == STATE_CANCELED || state == STATE_STOPPED;
    }

    Poco::FastMutex m_mutex;
    Poco::Condition m_pauseCondition;
    std::atomic<std::uint32_t> m_state;
    // When set, the pump feeds every byte it moves into m_md5 (channel thread only).
    bool m_computeMd5;
    Poco::MD5Engine m_md5;
    const std::uint64_t m_offset;
    const std::uint64_t m_size;
    // Bytes of the part reported through progressEvent since counting last started from zero.
    std::uint64_t m_progressHighWaterMark;
    std::uint32_t m_maxRetries;
    std::atomic<std::uint32_t> m_maxSpeed;
    std::string m_fileUid;
    ITransferFile* m_parent;
    CBucketSpecificLogger m_logger;
    std::string m_url;
    std::string m_filePath;
    Poco::SharedPtr<ITransferBufferManager> m_bufferManager;
    std::atomic<std::uint32_t> m_lastNotifiedState;
    std::uint32_t m_expectedFinalState;
    std::vector<std::function<void(bool)>> m_stopCallbacks;
    CCurlSession m_session;

private:
    void threadBody();
    // The attempt loop and the end's steps 1 and 2.
    void runAttempts();
    // Sends the negative change that takes back `transferred` bytes and restarts the count.
    void takeBackProgress(std::uint64_t& transferred);
    // A hook's failure code as the end of the run may take it.
    dt_error failureResult(dt_error code) const;

    std::string m_logPrefix;
    PumpTiming m_timing;
    Poco::FastMutex m_threadMutex;
    std::thread m_thread;
    std::atomic<bool> m_running;
    // Set under m_mutex once the thread has taken its stop callbacks; later stop requests are answered
    // at once.
    bool m_runEnded;
    // The last shared reference went on the channel's own thread: it deletes itself when the thread ends.
    bool m_deleteWhenRunEnds;
};

} // namespace bm_transfers
