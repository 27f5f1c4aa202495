/*
 * Shares a limited number of running slots among the channels of the transfer groups. Requests and
 * channel reports are posted to a queue; a single worker pops them in runWorker, hands them to
 * handleRequest and then lets go in afterRequest of what was set aside. A channel moves between
 * m_active, m_pending and m_paused, which m_mutex guards, and methods ending in NoLock expect the
 * caller to hold it. Most handlers end in initiateTransfersNoLock, which fills free slots from
 * m_pending and then from files the groups give out. The mutex is not recursive, so a method that
 * locks must not be called under it.
 */
#include "bm-transfers/Engine/CTransferEngineBase.h"

#include "bm-transfers/Channels/CTransferChannelBase.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Groups/CGroupManagerBase.h"
#include "bm-transfers/Uploads/ITransferFile.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <memory>

namespace bm_transfers
{

namespace
{

using Queue = CTransferEngineRequestQueue;

bool contains(const std::list<Poco::SharedPtr<ITransferChannel>>& list, const ITransferChannel* channel)
{
    return std::any_of(list.begin(), list.end(), [channel](const Poco::SharedPtr<ITransferChannel>& element) {
        return element.get() == channel;
    });
}

bool removeFrom(std::list<Poco::SharedPtr<ITransferChannel>>& list, const ITransferChannel* channel)
{
    const auto before = list.size();
    list.remove_if([channel](const Poco::SharedPtr<ITransferChannel>& element) { return element.get() == channel; });
    return list.size() != before;
}

// A channel's start, with a failure to start its thread (an exception) as a non-zero answer.
int startSafely(ITransferChannel& channel)
{
    try
    {
        return channel.start();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Transfer Engine: unable to start a channel. Exception: " << e.what());
        return DT_ERR_FAILED;
    }
}

} // namespace

// At least one slot is kept, since with 0 the loop that starts channels would never run.
CTransferEngineBase::CTransferEngineBase(CGroupManagerBase& manager, unsigned maxConcurrent, unsigned maxRetries,
                                         std::uint64_t maxSpeed)
    : m_groupManager(manager), m_maxConcurrent(std::max(1u, maxConcurrent)), m_maxRetries(maxRetries),
      m_maxSpeed(speedLimitFromThrottle(maxSpeed))
{}

CTransferEngineBase::~CTransferEngineBase()
{
    // Channels are shared with their files and may outlive the engine: none may call into it afterwards.
    // Removing a delegate waits for a call of it in progress on a channel's thread.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // The raw pointers are still valid because detachChannelNoLock unsubscribes a channel before
    // the engine gives up its reference. onChannelStateChanged does not take m_mutex, so a call in
    // progress can finish while this loop holds it.
    for (ITransferChannel* channel : m_subscribed)
        channel->stateEvent -= Poco::delegate(this, &CTransferEngineBase::onChannelStateChanged);
    m_subscribed.clear();
}

std::uint32_t CTransferEngineBase::speedLimitFromThrottle(std::uint64_t bytesPerSecond)
{
    // Cut off before the cast, as 4294967296 would otherwise wrap to 0, which stands for no limit;
    // 5000000000 becomes 4294967295.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytesPerSecond, std::numeric_limits<std::uint32_t>::max()));
}

void CTransferEngineBase::requestGroupResume(ITransferGroup* group, bool automatic)
{
    GroupResumeInfo info;
    // The group travels as a bare pointer, and handleGroupResume asks the group manager about it
    // before using it.
    info.group = group;
    info.automatic = automatic;
    post(Queue::REQUEST_GROUP_RESUME, info);
}

bool CTransferEngineBase::hasFile(ITransferFile* file)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return holdsChannelOfFileNoLock(file);
}

void CTransferEngineBase::setTimeouts(const transfer_defs::TransferTimeouts& timeouts)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_timeouts = timeouts;
    // Active channels get the new values at once; a channel started later gets them in
    // startChannel.
    for (ChannelPtr& channel : m_active)
        channel->setTimeouts(m_timeouts);
}

void CTransferEngineBase::filesAdded()
{
    post(Queue::REQUEST_INITIATE_TRANSFERS);
}

void CTransferEngineBase::requestChannelAdd(Poco::SharedPtr<ITransferChannel> channel, ITransferChannel::State state)
{
    ChannelInfo info;
    info.channel = channel;
    info.state = state;
    post(Queue::REQUEST_CHANNEL_ADD, info);
}

bool CTransferEngineBase::isInitialized() const
{
    return m_workerRunning;
}

bool CTransferEngineBase::hasActiveTransfers()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    // Parked channels do not count, so an engine with nothing but paused files answers false.
    return !m_active.empty() || !m_pending.empty();
}

void CTransferEngineBase::setMaxConcurrentTransfers(unsigned n)
{
    // 0 is ignored and the old number stays. A lower number stops no channel; it only holds back
    // new starts until enough slots are free.
    if (n != 0)
        m_maxConcurrent = n;
}

void CTransferEngineBase::setMaxTransferRetries(unsigned n)
{
    // Read in startChannel, so channels already running keep the count they were given.
    m_maxRetries = n;
}

void CTransferEngineBase::setMaxSpeed(std::uint64_t bytesPerSecond)
{
    // Running channels get their new share at the next initiateTransfersNoLock.
    m_maxSpeed = speedLimitFromThrottle(bytesPerSecond);
}

bool CTransferEngineBase::post(RequestType type)
{
    return m_queue.AddRequest(type);
}

bool CTransferEngineBase::post(RequestType type, const Poco::Any& payload)
{
    return m_queue.AddRequest(type, payload);
}

// --- the worker -------------------------------------------------------------------------------------

bool CTransferEngineBase::startWorker(Poco::Runnable& body)
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    // True means that a worker was already running and this call started none.
    if (m_workerRunning)
        return true;
    m_worker.start(body);
    m_workerRunning = true;
    return false;
}

bool CTransferEngineBase::stopWorker()
{
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (!m_workerRunning)
        return false;
    if (Poco::Thread::current() == &m_worker)
    {
        // The worker cannot wait for itself: it ends when it reaches the stop request.
        BM_LOG_ERROR("Transfer Engine: the worker thread cannot be stopped from itself");
        post(Queue::REQUEST_STOP);
        return true;
    }
    post(Queue::REQUEST_STOP);
    m_worker.join();
    m_workerRunning = false;
    return true;
}

void CTransferEngineBase::runWorker(const char* startText, const char* exceptionText, const char* exitText)
{
    BM_LOG_INFO(startText);
    bool finished = false;
    while (!finished)
    {
        // An exception ends only the request that threw it: finished stays false and the loop goes
        // on with the next one.
        try
        {
            RequestType type = Queue::REQUEST_INITIATE_TRANSFERS;
            Poco::Any payload;
            if (!m_queue.PopRequest(type, payload))
                break;
            finished = handleRequest(type, payload);
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR(exceptionText << e.what());
        }
        // Runs after a failed request too, so that what the handler set aside before it threw is
        // still released.
        try
        {
            afterRequest();
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR(exceptionText << e.what());
        }
    }
    BM_LOG_INFO(exitText);
}

void CTransferEngineBase::afterRequest()
{
    ChannelList failed;
    ChannelList released;
    GroupList groups;
    {
        // The lists are emptied by swapping under the lock and worked off outside it, because
        // destroying a channel or notifying its file may take time or lead back into the engine.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        failed.swap(m_failedStarts);
        released.swap(m_releaseLater);
        groups.swap(m_groupsReleaseLater);
    }
    // A channel whose thread could not start would leave its file waiting for a report that never
    // comes: the file gets the channel's error, and the engine's own report parks the file's channels
    // (request 8), so that a resume of the file starts them again.
    for (ChannelPtr& channel : failed)
    {
        ITransferChannel::StateEventData data;
        data.state = ITransferChannel::STATE_ERROR;
        data.errorType = transfer_defs::FILE_ERROR_NONE;
        // The sender reaches onChannelStateChanged as a void pointer, so it has to be passed as
        // the type that is cast back there.
        channel->stateEvent.notify(static_cast<ITransferChannel*>(channel.get()), data);
    }
    // Channels first: their threads have ended or end now, before the groups that own their files go.
    failed.clear();
    released.clear();
    groups.clear();
}

// --- starting channels --------------------------------------------------------------------------------

void CTransferEngineBase::initiateTransfers()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    initiateTransfersNoLock();
}

// Fills slots until m_maxConcurrent is reached or no channel is left: with a limit of 4 and 3
// active, one more is taken. The activity event and the speed shares come after the loop, when the
// number of active channels is final.
void CTransferEngineBase::initiateTransfersNoLock()
{
    while (m_active.size() < m_maxConcurrent)
    {
        ChannelPtr channel = getNextChannel();
        if (channel.isNull())
            break;
        if (channel->isStarted())
        {
            channel->resume();
            m_active.push_back(channel);
            continue;
        }
        // A channel taken from the pending list is to run: one that was parked without its thread (or
        // whose thread ended just as it was parked) must not start paused.
        channel->resume();
        const int result = startChannel(channel);
        // A channel that failed to start goes into m_active as well, because handleError looks for
        // the reported channel there; afterRequest sends that report.
        m_active.push_back(channel);
        if (result != 0)
        {
            BM_LOG_ERROR("Transfer Engine: channel failed to start. Error: " << result);
            m_failedStarts.push_back(channel);
        }
    }
    fireActiveTransfersEvent();
    setSpeedLimitForChannels();
}

// Channels already waiting come first, then files of groups in use, then groups not used so far,
// so groups already begun are served before new ones.
CTransferEngineBase::ChannelPtr CTransferEngineBase::getNextChannel()
{
    if (!m_pending.empty())
    {
        ChannelPtr channel = m_pending.front();
        m_pending.pop_front();
        return channel;
    }
    if (!m_activeGroups.empty())
    {
        ChannelPtr channel = popChannelFromActiveGroup(m_pending, m_activeGroups);
        if (!channel.isNull())
            return channel;
    }
    for (;;)
    {
        GroupPtr group = m_groupManager.findGroupNotInList(m_activeGroups);
        if (group.isNull())
            return ChannelPtr();
        // The group joins the list even when it turns out to have no channel, so the next search
        // is told to leave it out and the loop comes to an end.
        m_activeGroups.push_back(group);
        GroupList one{group};
        ChannelPtr channel = popChannelFromActiveGroup(m_pending, one);
        if (!channel.isNull())
            return channel;
    }
}

CTransferEngineBase::ChannelPtr CTransferEngineBase::popChannelFromActiveGroup(ChannelList& pending, GroupList& groups)
{
    for (GroupPtr& group : groups)
    {
        for (;;)
        {
            ITransferFile* file = getFileToTransferFromGroup(group);
            if (!file)
                break;
            ChannelList channels;
            file->getChannelsToTransfer(channels);
            BM_LOG_INFO("Transfer Engine: got new file for transfer. It has " << channels.size() << " channels.");
            // The file's channels move to the waiting list and the first is returned.
            // getNextChannel calls this with that list empty, so of 5 channels 4 remain for the
            // following slots.
            pending.splice(pending.end(), channels);
            if (!pending.empty())
            {
                ChannelPtr channel = pending.front();
                pending.pop_front();
                return channel;
            }
        }
    }
    return ChannelPtr();
}

int CTransferEngineBase::startChannel(ChannelPtr channel)
{
    // Subscribed before the start, so that a report sent right away is not lost.
    subscribeNoLock(channel);
    channel->setMaxRetries(m_maxRetries);
    // A provisional share for the full number of slots; setSpeedLimitForChannels divides again by
    // the channels really active, for example by 2 instead of 4.
    channel->setMaxTransferSpeed(CTransferChannelBase::speedShare(m_maxSpeed, m_maxConcurrent));
    channel->setTimeouts(m_timeouts);
    return startSafely(*channel);
}

void CTransferEngineBase::subscribeNoLock(ChannelPtr channel)
{
    // Poco's events keep a delegate as often as it is added: one subscription per channel.
    if (m_subscribed.insert(channel.get()).second)
        channel->stateEvent += Poco::delegate(this, &CTransferEngineBase::onChannelStateChanged);
}

void CTransferEngineBase::unsubscribeNoLock(ITransferChannel* channel)
{
    if (m_subscribed.erase(channel) != 0)
        channel->stateEvent -= Poco::delegate(this, &CTransferEngineBase::onChannelStateChanged);
}

void CTransferEngineBase::fireActiveTransfersEvent()
{
    // m_lastNotifiedActivity is 0 after activity was reported and 1 after idleness, so listeners
    // hear of changes and not of each pass. They are called with m_mutex held and must not call a
    // method that takes it.
    if (!m_active.empty() && m_lastNotifiedActivity == 1)
    {
        m_lastNotifiedActivity = 0;
        const bool active = true;
        activeTransfersEvent.notify(this, active);
    }
    else if (m_active.empty() && m_lastNotifiedActivity == 0)
    {
        m_lastNotifiedActivity = 1;
        const bool active = false;
        activeTransfersEvent.notify(this, active);
    }
}

void CTransferEngineBase::setSpeedLimitForChannels()
{
    if (m_active.empty())
        return;
    // Without a limit every channel gets 0 as well, so that lifting the limit frees running channels.
    const std::uint32_t share =
        CTransferChannelBase::speedShare(m_maxSpeed, static_cast<std::uint32_t>(m_active.size()));
    for (ChannelPtr& channel : m_active)
        channel->setMaxTransferSpeed(share);
}

// --- channel reports ------------------------------------------------------------------------------------

void CTransferEngineBase::onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& data)
{
    // On the channel's thread: nothing but the queue is touched.
    const ITransferChannel* channel = static_cast<const ITransferChannel*>(sender);
    // A report carries only the channel's address. The handlers compare it with the channels they
    // hold and do not dereference it, as the channel may be gone by then.
    switch (data.state)
    {
    case ITransferChannel::STATE_COMPLETED:
        post(Queue::REQUEST_CHANNEL_COMPLETED, channel);
        break;
    case ITransferChannel::STATE_PAUSED:
        post(Queue::REQUEST_CHANNEL_PAUSED, channel);
        break;
    case ITransferChannel::STATE_ERROR:
        post(Queue::REQUEST_CHANNEL_ERROR, channel);
        break;
    default:
        break;
    }
}

void CTransferEngineBase::handleChannelAdd(Poco::Any& payload)
{
    ChannelInfo* info = Poco::AnyCast<ChannelInfo>(&payload);
    if (!info || info->channel.isNull())
        return;
    if (info->state == ITransferChannel::STATE_COMPLETED || info->state == ITransferChannel::STATE_CANCELED)
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const ITransferChannel* raw = info->channel.get();
    if (contains(m_active, raw) || contains(m_pending, raw) || contains(m_paused, raw))
    {
        // The engine already holds it: a second add would run one channel twice.
        initiateTransfersNoLock();
        return;
    }
    if (info->state == ITransferChannel::STATE_PAUSED)
    {
        // Paused before the start, so that its thread waits instead of transferring. It goes
        // straight into m_paused and takes no slot.
        info->channel->pause();
        startChannel(info->channel);
        m_paused.push_back(info->channel);
    }
    else
    {
        m_pending.push_back(info->channel);
    }
    initiateTransfersNoLock();
}

void CTransferEngineBase::handleChannelPause(Poco::Any& payload)
{
    const ITransferChannel* const* channel = Poco::AnyCast<const ITransferChannel*>(&payload);
    if (!channel)
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = std::find_if(m_active.begin(), m_active.end(),
                           [channel](const ChannelPtr& element) { return element.get() == *channel; });
    // The report may be out of date: a resume since then has lifted the pause, and the channel
    // must keep its slot.
    if (it != m_active.end() && (*it)->isPaused())
    {
        ChannelPtr parked = *it;
        m_active.erase(it);
        m_paused.push_front(parked);
    }
    initiateTransfersNoLock();
}

void CTransferEngineBase::handleChannelComplete(Poco::Any& payload)
{
    const ITransferChannel* const* channel = Poco::AnyCast<const ITransferChannel*>(&payload);
    if (!channel)
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = std::find_if(m_active.begin(), m_active.end(),
                           [channel](const ChannelPtr& element) { return element.get() == *channel; });
    // A channel that was cancelled meanwhile is no longer in the list, and its report is dropped.
    if (it == m_active.end())
        return;
    ChannelPtr done = *it;
    removeChannelNoLock(done);
    initiateTransfersNoLock();
}

// One failed channel takes its whole file out of the slots: the active channels are stopped
// together and parked, and the waiting ones follow. With 3 active and 2 pending, all 5 end up in
// m_paused.
void CTransferEngineBase::handleError(Poco::Any& payload)
{
    const ITransferChannel* const* failed = Poco::AnyCast<const ITransferChannel*>(&payload);
    if (!failed)
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    auto it = std::find_if(m_active.begin(), m_active.end(),
                           [failed](const ChannelPtr& element) { return element.get() == *failed; });
    // Several channels of a file may fail together; the first report removes them from m_active,
    // so the later ones end here.
    if (it == m_active.end())
        return;
    ITransferFile* file = (*it)->getParent();
    ChannelList ofFile;
    for (auto element = m_active.begin(); element != m_active.end();)
    {
        if ((*element)->getParent() == file)
        {
            ofFile.push_back(*element);
            element = m_active.erase(element);
        }
        else
        {
            ++element;
        }
    }
    ChannelList notStopped;
    stopAllInVector(ofFile, notStopped);
    for (ChannelPtr& channel : ofFile)
    {
        // A channel that ended as it was asked has no run left to park: it waits, without a thread, for
        // the file's resume. The others (the failed one, one that ended otherwise, or one still ending)
        // are parked: their thread begins again and waits at once, or, still running, gets the pause.
        if (contains(notStopped, channel.get()))
        {
            channel->pause();
            startSafely(*channel);
        }
        m_paused.push_back(channel);
    }
    pauseFileNoLock(file);
    initiateTransfersNoLock();
}

void CTransferEngineBase::pauseFile(ITransferFile* file)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    pauseFileNoLock(file);
}

void CTransferEngineBase::pauseFileNoLock(ITransferFile* file)
{
    // Active channels are only asked to pause; they move to m_paused when their report reaches
    // handleChannelPause.
    for (ChannelPtr& channel : m_active)
    {
        if (channel->getParent() == file)
            channel->pause();
    }
    for (auto it = m_pending.begin(); it != m_pending.end();)
    {
        if ((*it)->getParent() == file)
        {
            m_paused.push_back(*it);
            it = m_pending.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

// Parked channels go to the front of the waiting list, ahead of other files. Inserting them one by
// one at the front turns their order around: parked A, B wait as B, A. Nothing is started here, so
// the caller has to fill the slots afterwards.
void CTransferEngineBase::resumeFileNoLock(ITransferFile* file)
{
    for (auto it = m_paused.begin(); it != m_paused.end();)
    {
        if ((*it)->getParent() == file)
        {
            m_pending.push_front(*it);
            it = m_paused.erase(it);
        }
        else
        {
            ++it;
        }
    }
    // These may have been asked to pause without having reported it yet. Lifting the pause here
    // makes handleChannelPause ignore a report that still comes.
    for (ChannelPtr& channel : m_active)
    {
        if (channel->getParent() == file)
            channel->resume();
    }
}

// The channels are neither started nor subscribed here; that happens in startChannel once a resume
// has moved them to the waiting list. The checks keep a channel in one list only and also drop a
// duplicate within the given list.
void CTransferEngineBase::addChannelsPausedNoLock(ChannelList& channels)
{
    for (ChannelPtr& channel : channels)
    {
        if (channel.isNull())
            continue;
        const ITransferChannel* raw = channel.get();
        if (!contains(m_active, raw) && !contains(m_pending, raw) && !contains(m_paused, raw))
            m_paused.push_back(channel);
    }
}

// Asks the channels to stop first and then waits for them together, so the waits overlap instead
// of adding up. notStopped receives those that answered false, were not started or did not answer
// in time.
void CTransferEngineBase::stopAllInVector(ChannelList& channels, ChannelList& notStopped)
{
    struct Answers
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<const ITransferChannel*, bool> stopped;
    };
    // Shared with the callbacks: a channel that answers after the wait gave up finds it still there.
    auto answers = std::make_shared<Answers>();
    const std::size_t n = channels.size();
    for (ChannelPtr& channel : channels)
    {
        const ITransferChannel* raw = channel.get();
        if (channel->isStarted())
        {
            channel->stopAsync([answers, raw, n](bool asAsked) {
                std::lock_guard<std::mutex> lock(answers->mutex);
                answers->stopped.emplace(raw, asAsked);
                if (answers->stopped.size() >= n)
                    answers->changed.notify_all();
            });
        }
        else
        {
            // A channel without a thread has nothing to answer, so its entry is made here and the
            // count can still reach n.
            std::lock_guard<std::mutex> lock(answers->mutex);
            answers->stopped.emplace(raw, false);
        }
    }
    std::map<const ITransferChannel*, bool> stopped;
    {
        std::unique_lock<std::mutex> lock(answers->mutex);
        // Bounded: a channel's network calls end within its time-outs, after which it sees the stop.
        answers->changed.wait_for(lock, std::chrono::milliseconds(stopWaitLimitMs()),
                                  [&] { return answers->stopped.size() >= n; });
        stopped = answers->stopped;
    }
    if (stopped.size() < n)
        BM_LOG_ERROR("Transfer Engine: " << (n - stopped.size()) << " of " << n
                                         << " channels did not end in time after they were asked to stop");
    for (ChannelPtr& channel : channels)
    {
        auto answer = stopped.find(channel.get());
        if (answer == stopped.end() || !answer->second)
            notStopped.push_back(channel);
    }
}

long CTransferEngineBase::stopWaitLimitMs() const
{
    // Time-outs of 10000, 20000 and 30000 give 60000 plus the margin.
    return static_cast<long>(m_timeouts.connectionTimeout) + static_cast<long>(m_timeouts.sendTimeout) +
           static_cast<long>(m_timeouts.receiveTimeout) + static_cast<long>(STOP_WAIT_MARGIN_MS);
}

bool CTransferEngineBase::stopAllActive()
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    ChannelList notStopped;
    stopAllInVector(m_active, notStopped);
    // fireActiveTransfersEvent would find m_active still filled at this point, so the idle report
    // is sent directly.
    if (!m_active.empty() && m_lastNotifiedActivity == 0)
    {
        m_lastNotifiedActivity = 1;
        const bool active = false;
        activeTransfersEvent.notify(this, active);
    }
    ChannelList stayActive;
    for (ChannelPtr& channel : m_active)
    {
        // Channels that stopped as asked go to the front of the waiting list, from where a worker
        // started later can run them again; the others stay in m_active.
        if (contains(notStopped, channel.get()))
            stayActive.push_back(channel);
        else
            m_pending.push_front(channel);
    }
    m_active.swap(stayActive);
    return true;
}

void CTransferEngineBase::handleGroupResume(Poco::Any& payload)
{
    const GroupResumeInfo* info = Poco::AnyCast<GroupResumeInfo>(&payload);
    if (!info || !info->group)
        return;
    // Without the engine's lock: the group takes its own and may ask hasFile under it.
    if (m_groupManager.isGroupInList(info->group))
        info->group->resumeGroupAsync(info->automatic);
}

void CTransferEngineBase::cancelFile(ITransferFile* file, ChannelList& channels)
{
    // Each cancel waits for the channel's thread to end; the thread may report into its file and group,
    // so the engine's lock is not held here.
    for (ChannelPtr& channel : channels)
    {
        if (!channel.isNull())
            channel->cancel();
    }
    Poco::FastMutex::ScopedLock lock(m_mutex);
    bool any = false;
    for (ChannelPtr& channel : channels)
    {
        if (channel.isNull())
            continue;
        detachChannelNoLock(channel);
        any = true;
    }
    // Once for the file, however many of its channels the engine held.
    if (any && file && !holdsChannelOfFileNoLock(file))
        onFileChannelsGoneNoLock(file);
}

// --- list utilities -------------------------------------------------------------------------------------

void CTransferEngineBase::detachChannelNoLock(ChannelPtr channel)
{
    // The channel is removed from all three lists without asking where it was. The reference put
    // into m_releaseLater delays its destruction to afterRequest, when the mutex is free.
    ITransferChannel* raw = channel.get();
    removeFrom(m_active, raw);
    removeFrom(m_pending, raw);
    removeFrom(m_paused, raw);
    unsubscribeNoLock(raw);
    m_releaseLater.push_back(channel);
}

void CTransferEngineBase::removeChannelNoLock(ChannelPtr channel)
{
    ITransferFile* file = channel->getParent();
    detachChannelNoLock(channel);
    // The file goes back to its group only with its last channel: of 3 channels, the first two
    // removals end here. A null file is passed on, and the override has to deal with it.
    if (file && holdsChannelOfFileNoLock(file))
        return;
    onFileChannelsGoneNoLock(file);
}

bool CTransferEngineBase::holdsChannelOfFileNoLock(ITransferFile* file)
{
    auto ofFile = [file](ChannelPtr channel) { return channel->getParent() == file; };
    return std::any_of(m_active.begin(), m_active.end(), ofFile) ||
           std::any_of(m_pending.begin(), m_pending.end(), ofFile) ||
           std::any_of(m_paused.begin(), m_paused.end(), ofFile);
}

void CTransferEngineBase::retireGroupNoLock(ITransferGroup* group)
{
    const int id = group->getId();
    GroupPtr held = m_groupManager.getGroupById(id);
    // The id may belong to another group by now, so the manager's entry is removed only when it is
    // this very group.
    if (held.get() == group)
    {
        // The reference keeps the group alive for the comparison below and lets it go after its
        // channels.
        m_groupsReleaseLater.push_back(held);
        m_groupManager.removeGroup(id);
    }
    for (auto it = m_activeGroups.begin(); it != m_activeGroups.end();)
    {
        if (it->get() == group)
        {
            m_groupsReleaseLater.push_back(*it);
            it = m_activeGroups.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

CTransferEngineBase::ListSnapshot CTransferEngineBase::snapshot()
{
    // The copies hold references, so the channels and groups in them live at least as long as the
    // snapshot; later moves between the lists do not show in it.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    ListSnapshot copy;
    copy.active = m_active;
    copy.pending = m_pending;
    copy.paused = m_paused;
    copy.groups = m_activeGroups;
    return copy;
}

} // namespace bm_transfers
