/*
 * Runs the transfer of one part on its own thread while other threads pause, resume, stop or
 * cancel it. start() launches run(), and runAttempts then repeats pause check, URL hook, file
 * open, connection and the data loop in transfer(), with subclasses filling in the hooks.
 * Controllers and thread meet in m_state, which the thread polls between steps, and in
 * m_pauseCondition, which wakes its waits. m_mutex guards the URL, path, parent and stop
 * callbacks, and is free while events and callbacks run. m_threadMutex covers starting and
 * joining, and comes first where both are taken.
 */
#include "bm-transfers/Channels/CTransferChannelBase.h"

#include "bm-transfers/Buffers/CBufferMngrTimeLimitted.h"
#include "bm-transfers/Buffers/CTransferBuffer.h"
#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Http/CurlHelper.h"
#include "bm-transfers/Uploads/ITransferFile.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

// Every line of a channel starts with its bucket, group, file and part.
#define CH_LOG_ERROR(expr) BM_LOG_ERROR(m_logPrefix << expr)
#define CH_LOG_WARNING(expr) BM_LOG_WARNING(m_logPrefix << expr)
#define CH_LOG_INFO(expr) BM_LOG_INFO(m_logPrefix << expr)
#define CH_LOG_TRACE(expr) BM_LOG_TRACE(m_logPrefix << expr)

namespace bm_transfers
{

namespace
{

// The channel whose thread is the current one; lets a release on that thread be recognised.
thread_local CTransferChannelBase* t_currentChannel = nullptr;

// Translates the state that ended the data loop into the code runAttempts acts on; STATE_STOPPED
// takes the default branch.
dt_error stopResult(std::uint32_t state)
{
    switch (state)
    {
    case ITransferChannel::STATE_PAUSED:
        return DT_ERR_PAUSED;
    case ITransferChannel::STATE_CANCELED:
        return DT_ERR_CANCELED;
    default:
        return DT_ERR_STOPPED;
    }
}

} // namespace

CTransferChannelBase::CTransferChannelBase(std::string&& url, const PartFileSpec& part, ITransferFile* parent,
                                           std::uint32_t index, Poco::SharedPtr<ITransferBufferManager> bufferManager,
                                           bool, bool computeMd5)
    : m_state(STATE_NEW), m_computeMd5(computeMd5), m_offset(part.offset), m_size(part.size),
      m_progressHighWaterMark(0), m_maxRetries(0), m_maxSpeed(0), m_parent(parent), m_url(std::move(url)),
      m_filePath(part.filePath), m_bufferManager(std::move(bufferManager)), m_lastNotifiedState(0),
      m_expectedFinalState(STATE_NEW), m_running(false), m_runEnded(false), m_deleteWhenRunEnds(false)
{
    m_timing.now = [] { return Poco::Timestamp(); };
    // The default sleep is one that a pause, stop or cancel cuts short, so a channel waiting for
    // its speed window still reacts at once.
    m_timing.sleep = [this](long ms) { waitWhileRunning(ms); };
    if (m_parent)
    {
        // The ids are copied here, so log lines and database keys need no parent later, when it
        // may have been replaced or set to null.
        m_parent->getUid(m_fileUid);
        std::string bucketUid;
        m_parent->getBucketUid(bucketUid);
        m_logger.configure(bucketUid, static_cast<std::uint32_t>(m_parent->getGroupId()), m_fileUid,
                           static_cast<int>(index));
    }
    m_logPrefix = m_logger.getMessagePrefix();
}

CTransferChannelBase::~CTransferChannelBase()
{
    // An exception that left a destructor would end the process, so it is logged here instead.
    try
    {
        CH_LOG_INFO("Destroying channel. Url: " << curl_helper::urlForLog(m_url));
        if (t_currentChannel == this)
        {
            // Deleted at the end of its own thread: that thread cannot be joined from itself.
            if (m_thread.joinable())
                m_thread.detach();
        }
        else
        {
            stopThread();
        }
    }
    catch (const std::exception& e)
    {
        CH_LOG_ERROR("Exception caught in destructor of CTransferChannelBase" << e.what());
    }
}

void CTransferChannelBase::releaseLastReference()
{
    if (t_currentChannel == this)
    {
        // An event handler on this channel's thread let go of the last reference. Nobody can drive the
        // channel any more: it stops, and the thread deletes it once it has ended.
        m_deleteWhenRunEnds = true;
        // A failed exchange reloads `state`, so a cancel that another thread sets meanwhile is
        // seen and kept rather than overwritten with a stop.
        std::uint32_t state = m_state.load();
        while (state != STATE_CANCELED && state != STATE_STOPPED &&
               !m_state.compare_exchange_weak(state, STATE_STOPPED))
        {}
        return;
    }
    // The join comes before the delete, so the object is still whole while its thread may be
    // calling overridden hooks.
    stopThread();
    delete this;
}

void CTransferChannelBase::stopThread()
{
    Poco::FastMutex::ScopedLock threadLock(m_threadMutex);
    if (!m_thread.joinable())
        return;
    if (t_currentChannel == this)
        return;
    if (m_running)
    {
        // The state changes under the mutex the waits use. Otherwise the broadcast could fall
        // between a waiter's check and its wait, and the thread would sleep on.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        std::uint32_t state = m_state.load();
        if (state != STATE_CANCELED && state != STATE_STOPPED)
            m_state = STATE_STOPPED;
        m_pauseCondition.broadcast();
    }
    // m_mutex is already released here: the thread needs it to finish its run, so joining while
    // holding it would never return.
    m_thread.join();
}

// Zero stands for no limit, so a limited total must never be divided down to it: 5 bytes per
// second over 8 channels gives 1, not 0, while 1000 over 3 gives 333.
std::uint32_t CTransferChannelBase::speedShare(std::uint32_t totalBytesPerSecond, std::uint32_t channels)
{
    if (totalBytesPerSecond == 0)
        return 0;
    if (channels == 0)
        return totalBytesPerSecond;
    return std::max<std::uint32_t>(1, totalBytesPerSecond / channels);
}

void CTransferChannelBase::setMaxRetries(std::uint32_t maxRetries)
{
    // Ignored during a run, because runAttempts reads the limit once at its start.
    if (!m_running)
        m_maxRetries = maxRetries;
}

void CTransferChannelBase::setMaxTransferSpeed(std::uint32_t bytesPerSecond)
{
    // Works in the middle of a transfer: transfer() reads the value again after each pass.
    m_maxSpeed = bytesPerSecond;
}

void CTransferChannelBase::setTimeouts(const transfer_defs::TransferTimeouts& timeouts)
{
    m_session.setTimeouts(timeouts);
}

void CTransferChannelBase::setUrl(const std::string& url)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_url = url;
}

void CTransferChannelBase::setFilePath(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_filePath = path;
}

int CTransferChannelBase::start()
{
    Poco::FastMutex::ScopedLock threadLock(m_threadMutex);
    // A second start during a run is no error and changes nothing.
    if (m_running)
        return 0;
    // A thread that has ended is joined before the next run starts.
    if (m_thread.joinable())
        m_thread.join();
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // A channel paused before it was started keeps that state, so the run begins by waiting in
        // onPause. A canceled or stopped state left by an earlier run is overwritten, or the new
        // run would end at once.
        if (m_state != STATE_PAUSED)
            m_state = STATE_RUNNING;
        m_progressHighWaterMark = 0;
        m_stopCallbacks.clear();
        m_expectedFinalState = STATE_RUNNING;
        m_runEnded = false;
        // Set before the thread exists, so that a stopAsync right after start() already finds a
        // run to stop.
        m_running = true;
    }
    m_thread = std::thread([this] { threadBody(); });
    return 0;
}

// Called from another thread during a run, this returns only once the channel's thread has ended.
// The caller must therefore hold no lock that an event handler on that thread may want.
void CTransferChannelBase::cancel()
{
    Poco::FastMutex::ScopedLock threadLock(m_threadMutex);
    if (!m_running)
        return;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_state = STATE_CANCELED;
        m_pauseCondition.broadcast();
    }
    if (t_currentChannel == this)
    {
        CH_LOG_ERROR("Channel canceled on its own thread; it ends without being waited for");
        return;
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool CTransferChannelBase::isStarted()
{
    return m_running;
}

// With a run in progress the callback is kept, and run() calls it at the end with true if the last
// reported state was STATE_STOPPED; a part that completed first gives false. Otherwise the
// callback is answered at once on the caller's thread: false for a run being canceled, and without
// a live run, whether the last reported state is STATE_NEW.
void CTransferChannelBase::stopAsync(const std::function<void(bool)>& callback)
{
    bool answer = false;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_running && !m_runEnded)
        {
            if (m_state != STATE_CANCELED)
            {
                m_state = STATE_STOPPED;
                m_pauseCondition.broadcast();
                m_expectedFinalState = STATE_STOPPED;
                if (callback)
                    m_stopCallbacks.push_back(callback);
                return;
            }
            answer = false;
        }
        else
        {
            answer = m_lastNotifiedState == STATE_NEW;
        }
    }
    // Called after the mutex is released, so the callback may use the channel.
    if (callback)
        callback(answer);
}

void CTransferChannelBase::pause()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // A channel that is being canceled or stopped ends as asked; a pause does not undo that.
    const std::uint32_t state = m_state;
    if (state == STATE_CANCELED || state == STATE_STOPPED)
        return;
    m_state = STATE_PAUSED;
    m_pauseCondition.broadcast();
}

void CTransferChannelBase::resume()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const std::uint32_t state = m_state;
    if (state == STATE_CANCELED || state == STATE_STOPPED)
        return;
    m_state = STATE_RUNNING;
    // Wakes a thread waiting in onPause, which sees the new state and goes on.
    m_pauseCondition.broadcast();
}

bool CTransferChannelBase::isPaused()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_state == STATE_PAUSED;
}

std::uint64_t CTransferChannelBase::getOffset()
{
    return m_offset;
}

ITransferFile* CTransferChannelBase::getParent()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_parent;
}

void CTransferChannelBase::setParent(ITransferFile* parent)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_parent = parent;
}

dt_error CTransferChannelBase::onBeforeConnectionInit()
{
    return DT_SUCCESS;
}

dt_error CTransferChannelBase::onConnectionFailure(dt_error)
{
    return DT_ERR_FAILED;
}

void CTransferChannelBase::onBeforeSendHttpRequest(Poco::Net::HTTPRequest&, std::uint64_t) {}

dt_error CTransferChannelBase::onAfterRequestSent()
{
    return DT_SUCCESS;
}

dt_error CTransferChannelBase::onTransferComplete()
{
    return DT_SUCCESS;
}

std::string CTransferChannelBase::getUrl()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_url;
}

std::string CTransferChannelBase::getUrlForLog()
{
    return curl_helper::urlForLog(getUrl());
}

void CTransferChannelBase::setPumpTiming(const PumpTiming& timing)
{
    // An empty function leaves the present one in place, so either half can be replaced alone.
    if (timing.now)
        m_timing.now = timing.now;
    if (timing.sleep)
        m_timing.sleep = timing.sleep;
}

// Answers true when the whole time has passed and false when a stop state cut it short. The state
// is checked before each wait, so a stop set before the call ends it without waiting.
bool CTransferChannelBase::waitWhileRunning(long ms)
{
    if (ms <= 0)
        return true;
    const Poco::Timestamp deadline = Poco::Timestamp() + static_cast<Poco::Timestamp::TimeDiff>(ms) * 1000;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    for (;;)
    {
        if (isStopState(m_state))
            return false;
        const Poco::Timestamp now;
        if (now >= deadline)
            return true;
        // Rounded up to whole milliseconds, so 1500 us left waits 2 ms. Rounding down would wake
        // early and go round again for the rest.
        const long left = static_cast<long>((deadline - now + 999) / 1000);
        // tryWait answers false on time-out; it never throws for it.
        m_pauseCondition.tryWait(m_mutex, std::max(1L, left));
    }
}

void CTransferChannelBase::sendStateEvent(ITransferChannel::State state, transfer_defs::FileErrorType errorType)
{
    StateEventData data;
    data.state = state;
    data.errorType = errorType;
    // Recorded before the event goes out; run() compares it with the expected final state to
    // answer the stop callbacks.
    m_lastNotifiedState = state;
    stateEvent.notify(static_cast<ITransferChannel*>(this), data);
}

// The event is sent before the mutex is taken, so a handler may call resume() from inside it. The
// loop then finds the state changed and does not wait; it also covers wake-ups without a cause.
void CTransferChannelBase::onPause()
{
    sendStateEvent(STATE_PAUSED, transfer_defs::FILE_ERROR_NONE);
    Poco::FastMutex::ScopedLock lock(m_mutex);
    while (m_state == STATE_PAUSED)
        m_pauseCondition.wait(m_mutex);
}

dt_error CTransferChannelBase::openFile(ILocalFile& file, std::uint64_t transferred)
{
    std::string path;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        path = m_filePath;
    }
    if (!file.Open(path, getFileOpenMode()))
    {
        CH_LOG_ERROR("Unable to  open file: " << path);
        return DT_ERR_FAILED;
    }
    // A resumed part continues behind what it already has: offset 1000 with 300 bytes transferred
    // seeks to 1300, the same place at which the request starts.
    const std::uint64_t position = m_offset + transferred;
    CH_LOG_INFO("File. Seek to " << position);
    if (!file.Seek(static_cast<long long>(position)))
    {
        CH_LOG_ERROR("openFile"
                     << ": Unable to seek to position in file: " << position);
        return DT_ERR_FAILED;
    }
    return DT_SUCCESS;
}

void CTransferChannelBase::httpRequestGenerate(const Poco::URI&, std::uint64_t startPosition,
                                               Poco::Net::HTTPRequest& request)
{
    request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    onBeforeSendHttpRequest(request, startPosition);
}

// Connects, lets the subclass complete the request, sends it and has the reply judged. A failure
// at any step is returned to runAttempts, which passes it to onConnectionFailure.
dt_error CTransferChannelBase::initiateConnection(std::uint64_t transferred, bool forceFresh)
{
    const std::string url = getUrl();
    dt_error code = m_session.connect(url, forceFresh);
    if (code != DT_SUCCESS)
        return code;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    request.setMethod(Poco::Net::HTTPRequest::HTTP_GET);
    onBeforeSendHttpRequest(request, transferred);
    code = m_session.sendRequest(request);
    if (code != DT_SUCCESS)
        return code;
    // The digest of an attempt covers only the bytes moved after its request.
    m_md5.reset();
    // Must follow the reset: this hook may feed bytes of an earlier attempt into the digest.
    return onAfterRequestSent();
}

dt_error CTransferChannelBase::receiveHttpResponse(Poco::Net::HTTPResponse& response, std::vector<char>& surplus)
{
    // Turned into a code, a malformed head costs one attempt; as an exception it would reach run()
    // and end the whole transfer.
    try
    {
        return m_session.receiveResponse(response, surplus);
    }
    catch (const Poco::Exception& e)
    {
        CH_LOG_ERROR("Malformed response head: " << e.className());
        return DT_ERR_FAILED;
    }
}

dt_error CTransferChannelBase::receiveNextHttpResponse(Poco::Net::HTTPResponse& response, std::vector<char>& pending)
{
    try
    {
        // Bytes left over by the previous head are the start of this one.
        return m_session.receiveResponse(response, pending, !pending.empty());
    }
    catch (const Poco::Exception& e)
    {
        CH_LOG_ERROR("Malformed response head: " << e.className());
        return DT_ERR_FAILED;
    }
}

void CTransferChannelBase::threadBody()
{
    t_currentChannel = this;
    run();
    // run() may have deleted the channel, so nothing but the thread's own variable may be touched
    // here.
    t_currentChannel = nullptr;
}

void CTransferChannelBase::run()
{
    try
    {
        runAttempts();
    }
    catch (const std::exception& e)
    {
        CH_LOG_ERROR("Exception caught in Transfer Channel while transferring: " << e.what());
        // A handler that throws again is ignored, so that the steps below still answer the stop
        // callbacks and clear m_running.
        try
        {
            sendStateEvent(STATE_ERROR, transfer_defs::FILE_ERROR_NONE);
        }
        catch (...)
        {}
    }
    catch (...)
    {
        CH_LOG_ERROR("run"
                     << "Exception...");
        try
        {
            sendStateEvent(STATE_ERROR, transfer_defs::FILE_ERROR_NONE);
        }
        catch (...)
        {}
    }

    // The end, step 3: the stop callbacks are taken under the mutex, so each is called exactly once,
    // and called without it, so that they may use the channel.
    std::vector<std::function<void(bool)>> callbacks;
    bool asked = false;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        callbacks.swap(m_stopCallbacks);
        asked = m_lastNotifiedState == m_expectedFinalState;
        // From here on stopAsync answers directly, because a callback added after the swap would
        // never be called.
        m_runEnded = true;
    }
    for (auto& callback : callbacks)
    {
        // One throwing callback must not keep the others from being called.
        try
        {
            callback(asked);
        }
        catch (const std::exception& e)
        {
            CH_LOG_ERROR("Exception caught in a stop callback: " << e.what());
        }
    }
    const bool deleteNow = m_deleteWhenRunEnds;
    m_running = false;
    if (deleteNow)
    {
        // Nothing of this object is touched after this line.
        delete this;
    }
}

// The channel's state decides, not the hook's code: DT_ERR_STOPPED from a hook becomes
// DT_ERR_FAILED while the channel is running, and DT_ERR_CANCELED once it has been canceled.
dt_error CTransferChannelBase::failureResult(dt_error code) const
{
    // 6 and 8 end a run as canceled or stopped: a hook's failure may only mean that when the channel
    // was in fact canceled or stopped.
    if (code != DT_ERR_CANCELED && code != DT_ERR_PAUSED && code != DT_ERR_STOPPED)
        return code;
    const std::uint32_t state = m_state;
    if (state == STATE_CANCELED)
        return DT_ERR_CANCELED;
    if (state == STATE_STOPPED)
        return DT_ERR_STOPPED;
    return DT_ERR_FAILED;
}

// Cancels out the progress reported so far with one negative event, so a listener that adds up the
// deltas is back at zero for this part: after 600 bytes it sends -600. Nothing is sent when
// nothing was reported.
void CTransferChannelBase::takeBackProgress(std::uint64_t& transferred)
{
    if (m_progressHighWaterMark != 0)
    {
        const long long delta = -static_cast<long long>(m_progressHighWaterMark);
        progressEvent.notify(static_cast<ITransferChannel*>(this), delta);
    }
    m_progressHighWaterMark = 0;
    transferred = 0;
}

// Repeats attempts until one succeeds, the limit is reached or the channel is asked to end, then
// reports the outcome once. At the top of each round `transferred` plus `remaining` equals m_size;
// the first gives the start of the next request, the second the bytes transfer() still has to
// move.
void CTransferChannelBase::runAttempts()
{
    std::uint64_t remaining = m_size;
    const bool rangeFlag = isRangeRequestSupported();
    sendStateEvent(STATE_RUNNING, transfer_defs::FILE_ERROR_NONE);
    std::uint64_t transferred = 0;
    std::uint32_t attempts = 0;
    bool forceFresh = false;
    transfer_defs::FileErrorType errorType = transfer_defs::FILE_ERROR_NONE;
    // A limit of 0 still allows one attempt: without one, a pass that is retried without counting
    // (a redirect, a refreshed URL) would end the loop with success and no data.
    const std::uint32_t limit = std::max<std::uint32_t>(1, m_maxRetries);
    unsigned uncountedInRow = 0;
    dt_error result = DT_SUCCESS;

    for (;;)
    {
        // 1. Pause.
        if (m_state == STATE_PAUSED)
        {
            CH_LOG_INFO("Transfer channel: entering paused state. file id: " << m_fileUid << ". offset: " << m_offset);
            onDbStateModify(STATE_PAUSED);
            onPause();
            // Sent also when a cancel or stop ended the pause; the check below then ends the run.
            sendStateEvent(STATE_RUNNING, transfer_defs::FILE_ERROR_NONE);
        }
        // 2. Ends asked for.
        const std::uint32_t state = m_state;
        if (state == STATE_CANCELED)
        {
            result = DT_ERR_CANCELED;
            break;
        }
        if (state == STATE_STOPPED)
        {
            result = DT_ERR_STOPPED;
            break;
        }
        // 3, 4.
        onDbStateModify(STATE_RUNNING);
        // A failure here ends the run without another attempt, whatever the retry limit.
        dt_error code = onBeforeConnectionInit();
        if (code != DT_SUCCESS)
        {
            // A cancel or stop that came while the hook waited is what ends the run.
            const std::uint32_t now = m_state;
            result = now == STATE_CANCELED  ? DT_ERR_CANCELED
                     : now == STATE_STOPPED ? DT_ERR_STOPPED
                                            : failureResult(code);
            errorType = code == DT_ERR_UNEXPECTED_INTERIM ? transfer_defs::FILE_ERROR_CONNECTION
                                                          : transfer_defs::FILE_ERROR_PREPARE_FAILED;
            break;
        }
        // 5, 6. The local file.
        std::unique_ptr<ILocalFile> file(ILocalFile::create());
        if (!file)
        {
            CH_LOG_ERROR("Unable to create file object!");
            result = DT_ERR_FAILED;
            errorType = transfer_defs::FILE_ERROR_NONE;
            break;
        }
        CH_LOG_INFO("Transfer channel: opening file. File id: " << m_fileUid << ". offset: " << m_offset);
        if (openFile(*file, transferred) != DT_SUCCESS)
        {
            CH_LOG_INFO("Transfer Error: unable to open file");
            sendStateEvent(STATE_ERROR, transfer_defs::FILE_ERROR_LOCAL_FILE);
            // No database update and no further event.
            return;
        }

        // 7. The attempt.
        CH_LOG_INFO("Transfer channel: Initiating connection to url" << getUrlForLog() << ". File id: " << m_fileUid
                                                                     << ". offset: " << m_offset);
        std::uint64_t bytesThisAttempt = 0;
        bool ended = false;
        bool backOff = false;
        {
            CCurlScopedSession scoped(m_session);
            code = initiateConnection(transferred, forceFresh);
            CH_LOG_TRACE("transfer 1");
            if (code != DT_SUCCESS)
            {
                // 8. The connection failed.
                result = onConnectionFailure(code);
                // Keeps a hook's stop or pause code from ending the run as stopped when nobody
                // asked for it.
                if (result != DT_SUCCESS)
                    result = failureResult(result);
                CH_LOG_INFO("transfer 2");
                // Success from the hook means that a retry is worthwhile and free. The counter
                // bounds such retries, and it goes back to zero when a connection leads to data.
                if (result == DT_SUCCESS && ++uncountedInRow > kMaxUncountedRetries)
                {
                    // Redirects or refreshed URLs that never lead to data: from here on they count.
                    CH_LOG_WARNING("Transfer channel: too many retries in a row without data, counting this one");
                    result = DT_ERR_FAILED;
                    uncountedInRow = 0;
                }
                if (result != DT_SUCCESS)
                {
                    CH_LOG_INFO("Transfer Error: unable to initiate connection: " << getUrlForLog());
                    ++attempts;
                    // The next attempt asks for a new connection, since the present one has just
                    // failed.
                    forceFresh = true;
                    if (attempts >= limit)
                    {
                        errorType = transfer_defs::FILE_ERROR_CONNECTION;
                        ended = true;
                    }
                }
                else
                {
                    // The first free retry goes out at once, so an ordinary redirect costs no
                    // delay. The second in a row waits 100 ms, the third 200 ms.
                    backOff = uncountedInRow > 1;
                }
                CH_LOG_TRACE("transfer 3");
            }
            else
            {
                // 9. Connected: the data moves.
                uncountedInRow = 0;
                CH_LOG_TRACE("transfer 4");
                result = transfer(*file, remaining, bytesThisAttempt);
                CH_LOG_TRACE("transfer 5");
                transferred += bytesThisAttempt;
                // A pause is not counted as an attempt. With range support the bytes stay and the
                // next request starts behind them; without it the part begins again from zero. The
                // wait itself happens at the top of the loop.
                if (result == DT_ERR_PAUSED)
                {
                    CH_LOG_INFO("Transfer channel: received paused request. File id: " << m_fileUid
                                                                                       << ". offset: " << m_offset);
                    if (!rangeFlag)
                        takeBackProgress(transferred);
                    remaining = m_size - transferred;
                }
                else
                {
                    ++attempts;
                    if (result == DT_SUCCESS || result == DT_ERR_CANCELED || result == DT_ERR_STOPPED)
                    {
                        ended = true;
                    }
                    else
                    {
                        CH_LOG_WARNING("Error when transferring part using uri " << getUrlForLog()
                                                                                 << ". Trying to reconnect...");
                        CH_LOG_INFO("Bytes already transferred: " << transferred);
                        // Resuming needs an attempt that moved something but not everything. Of
                        // 1000 bytes, a break after 300 leaves 700 to ask for. A failed checksum
                        // comes with all bytes moved, and a second break without any new byte
                        // gives no reason to trust the position, so both start the part again.
                        if (rangeFlag && bytesThisAttempt != 0 && transferred < m_size)
                        {
                            CH_LOG_TRACE("transfer 5");
                            remaining = m_size - transferred;
                        }
                        else
                        {
                            CH_LOG_INFO("Trying to re-transfer the whole part!");
                            CH_LOG_INFO("Part transfer attempts: " << attempts);
                            takeBackProgress(transferred);
                            remaining = m_size;
                        }
                        if (attempts >= limit)
                        {
                            CH_LOG_TRACE("transfer 6");
                            // Tells listeners whether the disk or the transfer was at fault.
                            errorType = result == DT_ERR_LOCAL_FILE ? transfer_defs::FILE_ERROR_LOCAL_FILE
                                                                    : transfer_defs::FILE_ERROR_TRANSFER_FAILED;
                            // A part that ends in error keeps no progress, not even bytes that
                            // could have been resumed. If the branch above already took it back,
                            // no second event is sent.
                            takeBackProgress(transferred);
                            ended = true;
                        }
                    }
                }
                // 10.
                if (!ended)
                    forceFresh = false;
            }
        }
        // 11. The session has ended; the file object goes.
        file.reset();
        if (ended)
            break;
        if (backOff)
        {
            // Retries that keep being redirected or refused wait a little longer each time; a pause,
            // cancel or stop ends the wait.
            waitWhileRunning(static_cast<long>(100 * (uncountedInRow - 1)));
        }
    }

    // The end.
    CH_LOG_TRACE("transfer 7");
    switch (result)
    {
    case DT_ERR_CANCELED:
        // The database is told before the event, so a handler that looks up the row finds the
        // final state.
        onDbStateModify(STATE_CANCELED);
        sendStateEvent(STATE_CANCELED, transfer_defs::FILE_ERROR_NONE);
        break;
    case DT_ERR_STOPPED:
        CH_LOG_INFO("Stopped transfer of a channel. url: " << getUrlForLog() << " offset: " << m_offset);
        // A stopped part gives its progress back and makes no database call, so the last state
        // stored in this run remains.
        takeBackProgress(transferred);
        sendStateEvent(STATE_STOPPED, transfer_defs::FILE_ERROR_NONE);
        break;
    case DT_SUCCESS:
        onDbStateModify(STATE_COMPLETED);
        sendStateEvent(STATE_COMPLETED, transfer_defs::FILE_ERROR_NONE);
        break;
    default:
        onDbStateModify(STATE_ERROR);
        sendStateEvent(STATE_ERROR, errorType);
        break;
    }
}

// Moves `remaining` bytes in passes: lease a buffer, fill it with onGetData, empty it with
// onSendData, then count. `moved` gets the bytes of passes that went through. An empty part skips
// the loop and goes straight to onTransferComplete.
dt_error CTransferChannelBase::transfer(ILocalFile& file, std::uint64_t& remaining, std::uint64_t& moved)
{
    CH_LOG_INFO("Starting data transfer");
    std::uint64_t left = remaining;
    std::uint32_t limit = m_maxSpeed;
    Poco::Timestamp windowStart = m_timing.now();
    // The bytes still allowed in the current one-second window; 0 means no limit, as in
    // m_maxSpeed.
    std::uint64_t budget = limit;
    CBufferMngrTimeLimitted buffers(m_bufferManager, m_timing.now);
    std::uint32_t shortage = 0;
    bool abnormal = false;
    std::uint32_t stoppedOn = STATE_NEW;

    while (left != 0)
    {
        const std::uint32_t state = m_state;
        if (isStopState(state))
        {
            stoppedOn = state;
            break;
        }
        const std::uint64_t want = budget == 0 ? left : std::min(budget, left);
        std::uint64_t leftOver = budget;
        std::uint64_t got = 0;
        try
        {
            // The lease ends with this scope, also when the pass fails.
            CTransferBufferRef lease = buffers.getBufferRef(want);
            unsigned long long freeSize = 0;
            char* pointer = lease->getPointerForWriting(freeSize);
            if (!pointer)
                throw ITransferBufferManager::CInsufficientMemoryException();
            // The buffer may offer less room than was asked for; the rest is left to the next
            // passes.
            const std::uint64_t n = std::min<std::uint64_t>(want, freeSize);
            shortage = 0;
            dt_error code = onGetData(file, pointer, n, got);
            if (code != DT_SUCCESS)
            {
                abnormal = true;
                // Leaving here skips the counting below, so bytes of a failed pass are not
                // reported and a later attempt fetches them again.
                break;
            }
            if (got != 0)
            {
                lease->commitData(got);
                code = sendWholeDataBuffer(file, pointer, got);
                if (code != DT_SUCCESS)
                {
                    CH_LOG_ERROR("Transfer channel: Data send failure");
                    abnormal = true;
                    break;
                }
                // Done after the write, so the digest covers bytes the subclass has accepted, in
                // their order in the part.
                if (m_computeMd5)
                    m_md5.update(pointer, static_cast<std::size_t>(got));
            }
            leftOver = budget == 0 ? 0 : budget - got;
        }
        catch (const ITransferBufferManager::CInsufficientMemoryException& e)
        {
            // The first shortage in a row is logged, then each tenth, which keeps a long wait for
            // memory from flooding the log.
            if (shortage == 0)
                CH_LOG_ERROR("Exception caught when retrieving buffer: " << e.what());
            else if (shortage % 10 == 0)
                CH_LOG_ERROR("Exception caught when retrieving buffer after " << shortage << " atempts");
            // Running out of pool memory is no failure of the part: the pass is repeated after a
            // short sleep with its budget unchanged, and a stop or cancel is noticed at the top of
            // the loop.
            m_timing.sleep(1);
            ++shortage;
            got = 0;
            leftOver = budget;
        }
        catch (const std::exception& e)
        {
            CH_LOG_ERROR("Exception caught when copying data to output buffer: " << e.what());
            abnormal = true;
            break;
        }
        catch (...)
        {
            CH_LOG_ERROR("Undefined exception caught when copying data to output buffer");
            abnormal = true;
            break;
        }

        // The window's budget is used up: wait until a second has passed since the window began.
        if (limit != 0 && leftOver == 0 && got != 0)
        {
            // If the budget was used up after 250000 us, the sleep is 750 ms. A window that
            // already lasted a second or more is followed by the next without a wait.
            const Poco::Timestamp::TimeDiff elapsed = m_timing.now() - windowStart;
            if (elapsed < 1000000)
                m_timing.sleep(static_cast<long>((1000000 - elapsed) / 1000));
            windowStart = m_timing.now();
            leftOver = limit;
        }
        if (got != 0)
        {
            left -= got;
            sendProgressEvent(left);
        }
        // A changed limit takes effect here. With 400 bytes left of a window, a new limit of 300
        // cuts the budget to 300; lifting the limit lets the 400 run out, after which the budget
        // stays 0 and the transfer is unlimited.
        limit = m_maxSpeed;
        budget = leftOver;
        if (limit != 0 && (leftOver == 0 || leftOver > limit))
            budget = limit;
    }

    moved = remaining - left;
    const std::uint32_t now = m_state;
    // A pause may already have been lifted by now. The state seen in the loop is then used, so
    // that the interruption is not taken for a failed attempt.
    const std::uint32_t stop = isStopState(now) ? now : stoppedOn;
    // A pause that comes after the last byte moved does not undo the part: it is completed.
    const bool allMoved = left == 0 && !abnormal;
    if (isStopState(stop) && !(allMoved && stop == STATE_PAUSED))
    {
        // A reply cut short leaves unread bytes on the connection, which a later request would
        // take for its own answer.
        m_session.forceDisconnect();
        return stopResult(stop);
    }
    // The subclass has the last word: a checksum that does not match turns a full transfer into a
    // failed attempt.
    if (allMoved)
        return onTransferComplete();
    CH_LOG_ERROR("Transfer channel: transfer error, data not sent: " << left);
    return DT_ERR_FAILED;
}

dt_error CTransferChannelBase::sendWholeDataBuffer(ILocalFile& file, char* data, std::uint64_t length)
{
    std::uint64_t done = 0;
    for (;;)
    {
        std::uint64_t sent = 0;
        const dt_error code = onSendData(file, data + done, length - done, sent);
        if (code != DT_SUCCESS)
            return code;
        // A hook may take less than it is offered: of 1000 bytes with 600 taken, the next round
        // offers the other 400. The clamp keeps a count that is too large from moving `done` past
        // the end.
        done += std::min(sent, length - done);
        if (done < length && !isStopState(m_state))
            continue;
        return DT_SUCCESS;
    }
}

void CTransferChannelBase::sendProgressEvent(std::uint64_t remaining)
{
    std::uint64_t level = m_size - remaining;
    // The level never falls here, so these events carry positive amounts; takeBackProgress is what
    // lowers it. With a size of 1000, 400 remaining and a mark of 500, the level is 600 and the
    // event says 100.
    if (level <= m_progressHighWaterMark)
        level = m_progressHighWaterMark;
    const long long delta = static_cast<long long>(level - m_progressHighWaterMark);
    m_progressHighWaterMark = level;
    if (delta != 0)
        progressEvent.notify(static_cast<ITransferChannel*>(this), delta);
}

} // namespace bm_transfers
