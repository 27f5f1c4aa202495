/*
 * Carries out the download operations on three parts: a group manager that holds the groups, an
 * engine that works on them, and a synchronizer for the buckets' states. Construction restores the
 * stored groups, startup starts the synchronizer and engine and publishes the groups' states, and
 * shutdown stops the engine. m_managerLock guards the configuration, the subscriber and most group
 * operations, while m_sleepMutex guards the two flags behind sleep prevention. Where both are
 * needed, m_managerLock is taken first. The engine's active-transfers event drives a counter
 * shared through a singleton, to which this manager adds at most one reason to stay awake.
 */
#include "bm-transfers/Managers/CDownloadManagerProxy.h"

#include "bm-transfers/Downloads/CDownloadFileFactory.h"
#include "bm-transfers/Downloads/CDownloadPathChooser.h"
#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Foundation/CVersionInfo.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Managers/CBucketGroupStateSynchronizer.h"
#include "bm-transfers/Startup/CSleepPreventerCounterProxy.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"

#include <Poco/Delegate.h>

#include <climits>
#include <exception>

namespace bm_transfers
{

namespace
{

// 50 MiB (50 * 1024 * 1024 bytes), used by setConfiguration when the caller gives 0.
constexpr std::uint64_t kDefaultMinMultipartSize = 52428800;

// Lets setConfiguration leave the engine's timeouts alone when none of the three values has
// changed.
bool timeoutsDiffer(const transfer_defs::TransferTimeouts& a, const transfer_defs::TransferTimeouts& b)
{
    return a.connectionTimeout != b.connectionTimeout || a.sendTimeout != b.sendTimeout ||
           a.receiveTimeout != b.receiveTimeout;
}

// Groups take the subscriber as a plain void pointer. Whoever reads it back must cast to exactly
// CDownloadManager::ICallback*, the type it had here; a null subscriber stays null.
void* untyped(CDownloadManager::ICallback* subscriber)
{
    return static_cast<void*>(subscriber);
}

} // namespace

CDownloadManagerProxy::CDownloadManagerProxy() : m_engine(m_groupManager, 2, 3, 0)
{
    // The factory and the path chooser are set before createGroupsFromDbInfo below, so they are in
    // place when the first groups are restored.
    m_groupManager.setFileFactory(std::make_shared<CDownloadFileFactory>());
    m_groupManager.setPathChooser(std::make_shared<CDownloadPathChooser>());
    init(m_configuration, m_groupManager, &m_engine);
    // Failures from here on are logged and construction still completes, so later methods may meet
    // a manager without a synchronizer or without restored groups.
    try
    {
        std::string version;
        std::string os;
        // Without version information both texts stay empty and the log lines are still written.
        if (CVersionInfo* info = CVersionInfo::getInstance())
        {
            info->getSelfVersion(version);
            info->getOsVersion(os);
        }
        BM_LOG_INFO("----- Initializing Download Manager: " << version << " -----");
        BM_LOG_INFO("***** OS Info: " << os << " *****");
        BM_LOG_INFO("Default configuration:");
        logConfiguration();

        CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
        if (analyzer)
        {
            // The stored data is loaded just for restoring the groups and unloaded straight after.
            // The groups get the default configuration, since setConfiguration cannot have been
            // called yet.
            analyzer->loadDownloadData();
            m_groupManager.createGroupsFromDbInfo(untyped(m_subscriber), m_configuration.minMultipartSize,
                                                  m_configuration.verifyUploads);
            analyzer->unloadDownloadData();
        }
        // Made after the groups are restored; startup calls its initSync. It stays null if
        // something above threw, which is why startup tests it.
        m_bucketSynchronizer.reset(new CBucketGroupStateSynchronizer(m_groupManager, m_taskExecutor, true));
        if (m_configuration.preventSleep)
            subscribeToActiveTransfers();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("CDownloadManagerProxy"
                     << ": Exception: " << e.what());
    }
}

CDownloadManagerProxy::~CDownloadManagerProxy()
{
    // Sleep handling and the synchronizer are ended first, while the engine, the groups and the
    // task executor they may touch still exist.
    stopSleepHandling();
    m_bucketSynchronizer.reset();
    // An exception leaving a destructor ends the program, so each step has its own try; a failure
    // to unsubscribe then does not keep the engine from being stopped.
    try
    {
        unsubscribeFromActiveTransfers();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("~CDownloadManagerProxy"
                     << ": Exception: " << e.what());
    }
    // The engine goes before the groups it works on; its worker is joined if it still runs.
    try
    {
        if (m_engine.isInitialized())
            m_engine.uninit();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("~CDownloadManagerProxy"
                     << ": Exception: " << e.what());
    }
}

// Takes no lock itself: setConfiguration calls it with m_managerLock held, and that mutex is not
// recursive. In the constructor no other thread has the object yet.
void CDownloadManagerProxy::logConfiguration()
{
    const CTransferManagerBase::Configuration& c = m_configuration;
    BM_LOG_INFO("\tPrevent Sleep: " << (c.preventSleep ? 1 : 0));
    // Downloads use the shared configuration's verifyUploads field as their own verify setting.
    BM_LOG_INFO("\tVerify Downloads: " << (c.verifyUploads ? 1 : 0));
    BM_LOG_INFO("\tMax concurent transfers: " << c.maxConcurrentTransfers);
    BM_LOG_INFO("\tMax transfer retries: " << c.maxTransferRetries);
    BM_LOG_INFO("\tMin multipart size: " << c.minMultipartSize);
    BM_LOG_INFO("\tTrottle Bytes/Sec: " << c.throttleBytesPerSecond);
    BM_LOG_INFO("\tTimeouts: connection: " << c.timeouts.connectionTimeout << ", receive: " << c.timeouts.receiveTimeout
                                           << ", send: " << c.timeouts.sendTimeout);
}

// Safe to repeat: only the call that turns the flag from false to true registers the delegate, so
// one event never reaches the callback twice.
void CDownloadManagerProxy::subscribeToActiveTransfers()
{
    {
        Poco::FastMutex::ScopedLock lock(m_sleepMutex);
        if (m_subscribedToActiveTransfers)
            return;
        // Set before the delegate is added, because the callback ignores events while the flag is
        // false and would drop one that came in between.
        m_subscribedToActiveTransfers = true;
    }
    // Without m_sleepMutex, which the callback takes inside the event's delegate.
    m_engine.activeTransfersEvent += Poco::delegate(this, &CDownloadManagerProxy::activeTransfersCallback);
}

// Undoes subscribeToActiveTransfers in three steps: clear the flag, remove the delegate, give back
// the counted reason. When not subscribed it returns at once, so the destructor can call it
// whatever the configuration was.
void CDownloadManagerProxy::unsubscribeFromActiveTransfers()
{
    {
        Poco::FastMutex::ScopedLock lock(m_sleepMutex);
        if (!m_subscribedToActiveTransfers)
            return;
        // Cleared first, so that a callback that gets the mutex after this point returns without
        // counting a new reason.
        m_subscribedToActiveTransfers = false;
    }
    // Without m_sleepMutex: the removal waits for a callback under way, which takes it.
    m_engine.activeTransfersEvent -= Poco::delegate(this, &CDownloadManagerProxy::activeTransfersCallback);
    // A manager that no longer prevents sleep gives back the reason it holds, or the system would stay
    // awake for good.
    Poco::FastMutex::ScopedLock lock(m_sleepMutex);
    // Only a reason this manager really added is given back; an unmatched decrement would upset
    // the count that others share.
    if (m_countedAsActive)
    {
        m_countedAsActive = false;
        if (CSleepPreventerCounterProxy* counter = CSingleton<CSleepPreventerCounterProxy>::getInstance())
            counter->sleepCounterDecrement();
    }
}

// Turns the engine's active state into at most one reason on the shared counter. Starting from not
// counted, the events true, true, false give one increment, nothing, then one decrement.
// Exceptions are logged here and do not travel back into the engine's event.
void CDownloadManagerProxy::activeTransfersCallback(const void*, const bool& active)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_sleepMutex);
        if (!m_subscribedToActiveTransfers || active == m_countedAsActive)
            return;
        CSleepPreventerCounterProxy* counter = CSingleton<CSleepPreventerCounterProxy>::getInstance();
        // Leaves m_countedAsActive as it was, so it still matches what was really added to the
        // counter.
        if (!counter)
            return;
        if (active)
            counter->sleepCounterIncrement();
        else
            counter->sleepCounterDecrement();
        // Updated only after the counter call has returned; if that call throws, the flag keeps
        // its old value.
        m_countedAsActive = active;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("activeTransfersCallback"
                     << ": Exception: " << e.what());
    }
}

CTransferManagerBase::Configuration CDownloadManagerProxy::getConfiguration()
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        // The copy for the caller is made before the lock is released, so it cannot mix fields of
        // two configurations.
        return m_configuration;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("getConfiguration"
                     << ": Exception: " << e.what());
        return m_configuration;
    }
}

// Compares the new configuration with the old one, stores it, then passes the limits on to the
// engine and the task executor, all under m_managerLock so that two callers cannot interleave.
std::uint32_t CDownloadManagerProxy::setConfiguration(const CTransferManagerBase::Configuration& configuration)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        // This and the timeout check need the old values, so both must stay ahead of the
        // assignment to m_configuration. Unsubscribing may wait for a running callback while
        // m_managerLock is held; activeTransfersCallback must therefore never take that lock.
        if (configuration.preventSleep != m_configuration.preventSleep)
        {
            if (configuration.preventSleep)
                subscribeToActiveTransfers();
            else
                unsubscribeFromActiveTransfers();
        }
        if (timeoutsDiffer(configuration.timeouts, m_configuration.timeouts))
            m_engine.setTimeouts(configuration.timeouts);
        m_configuration = configuration;
        // Replaces 0 in the stored copy, so getConfiguration returns 52428800 and groups created
        // from now on get it too. Groups that already exist are not touched here.
        if (m_configuration.minMultipartSize == 0)
            m_configuration.minMultipartSize = kDefaultMinMultipartSize;
        m_engine.setMaxConcurrentTransfers(m_configuration.maxConcurrentTransfers);
        m_engine.setMaxTransferRetries(m_configuration.maxTransferRetries);
        m_engine.setMaxDownloadSpeed(m_configuration.throttleBytesPerSecond);
        // The executor keeps at least one worker; 0 leaves one.
        if (m_taskExecutor)
        {
            // Capped because setWorkers gets an int: 3000000000 becomes 2147483647, where a plain
            // cast would typically give a negative number.
            const std::uint32_t workers = m_configuration.maxConcurrentTransfers;
            m_taskExecutor->setWorkers(workers > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX
                                                                                     : static_cast<int>(workers));
        }
        BM_LOG_INFO("Download manager configuration changed. New configuration:");
        logConfiguration();
        return DT_SUCCESS;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("setConfiguration"
                     << ": Exception: " << e.what());
        return DT_ERR_FAILED;
    }
}

// Builds the group's start parameters from the arguments and the current configuration, and lets
// the group manager make the group. Holding m_managerLock throughout keeps the subscriber and the
// multipart size from changing halfway.
int CDownloadManagerProxy::createGroup(transfer_defs::BucketInfo&& bucket, std::string&& downloadPath,
                                       std::string&& summary,
                                       std::shared_ptr<std::map<std::string, std::string>> groupParameters)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        // Copied for the log line at the end, as downloadPath itself is moved into params before
        // that.
        const std::string requestedPath = downloadPath;
        DownloadGroupInitParams params;
        // The bucket's fields are copied, not moved, so bucket.bucketId is still intact for the
        // log line after creation.
        params.bucketInfo.bucketId = bucket.bucketId;
        params.bucketInfo.token = bucket.token;
        params.bucketInfo.bucketType = bucket.bucketType;
        params.bucketInfo.properties = bucket.properties;
        params.bucketInfo.tokenExpires = bucket.tokenExpires;
        // The new group starts with the present subscriber; a later change reaches it through
        // subscribeToEvents.
        params.subscriber = untyped(m_subscriber);
        params.minMultipartSize = m_configuration.minMultipartSize;
        params.downloadPath = std::move(downloadPath);
        params.summary = std::move(summary);
        params.groupParameters = std::move(groupParameters);
        const int id = m_groupManager.createGroup(params);
        BM_LOG_INFO("Created group with id: " << id << ". Bucket id: " << bucket.bucketId);
        BM_LOG_INFO("DownloadPath: " << requestedPath);
        return id;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("createGroup"
                     << ": Exception: " << e.what());
        return -1;
    }
}

int CDownloadManagerProxy::findGroupByBucketId(const std::string& bucketId)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        const int id = m_groupManager.findGroupByBucketId(bucketId);
        // A negative id means no group has the bucket; it is logged as a warning and returned
        // unchanged.
        if (id < 0)
            BM_LOG_WARNING("findGroupByBucketId"
                           << ": Unable to find group associated with bucked id " << bucketId);
        return id;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("findGroupByBucketId"
                     << ": Exception: " << e.what());
        return -1;
    }
}

// Stores the subscriber for groups yet to be created and passes it to those that exist. Both
// happen under the lock createGroup takes, so no group made at the same time is left with the old
// pointer. Exceptions go up to CDownloadManager, which logs them.
void CDownloadManagerProxy::subscribeToEvents(CDownloadManager::ICallback* callback)
{
    Poco::FastMutex::ScopedLock lock(m_managerLock);
    m_subscriber = callback;
    m_groupManager.passCallbackToGroups(untyped(callback));
}

// The caller must hold m_managerLock; taking it here would deadlock, since the mutex is not
// recursive. The result shares ownership, so the group outlives its use by the caller.
Poco::SharedPtr<CDownloadGroup> CDownloadManagerProxy::findDownloadGroupNoLock(int groupId)
{
    CGroupManagerBase::GroupPtr group = m_groupManager.getGroupById(groupId);
    if (group.isNull())
        return Poco::SharedPtr<CDownloadGroup>();
    // The cast is checked at run time: a group of another type gives null, just like an unknown
    // id.
    return group.cast<CDownloadGroup>();
}

void CDownloadManagerProxy::queueFiles(int groupId, std::vector<CDownloadManager::FileDownloadDetails>& files)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        Poco::SharedPtr<CDownloadGroup> group = findDownloadGroupNoLock(groupId);
        if (group.isNull())
        {
            BM_LOG_WARNING("queueFiles"
                           << ": Unable to find group with id " << groupId);
            return;
        }
        group->queueFiles(files);
        // Told only after the files are in the group, so that the engine can find them when it
        // looks.
        m_engine.filesAdded();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("queueFiles"
                     << ": Exception: " << e.what());
    }
}

void CDownloadManagerProxy::dequeueFiles(int groupId, std::vector<CDownloadManager::FileDownloadDetails>& files)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        Poco::SharedPtr<CDownloadGroup> group = findDownloadGroupNoLock(groupId);
        if (group.isNull())
        {
            BM_LOG_WARNING("dequeueFiles"
                           << ": Unable to find group with id " << groupId);
            return;
        }
        // The log lines below come after this call, so they show the records as it leaves them in
        // the vector.
        group->dequeueFile(files);
        BM_LOG_INFO("Removing the following files from group with id " << groupId << ": ");
        for (const CDownloadManager::FileDownloadDetails& d : files)
        {
            BM_LOG_INFO("File download details: ");
            BM_LOG_INFO("\tFile id: " << d.id);
            BM_LOG_INFO("\tFile size: " << d.size);
            BM_LOG_INFO("\tPath: " << d.path);
            BM_LOG_INFO("\tModification date: " << d.modified);
            BM_LOG_INFO("\tMd5: " << d.md5Digest);
            BM_LOG_INFO("\t");
        }
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("dequeueFiles"
                     << ": Exception: " << e.what());
    }
}

std::uint32_t CDownloadManagerProxy::getGroupState(int groupId, CDownloadManager::GroupState& state)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        Poco::SharedPtr<CDownloadGroup> group = findDownloadGroupNoLock(groupId);
        // Not logged, unlike in the neighbouring methods: the answer 1 already tells the caller
        // that the id is unknown.
        if (group.isNull())
            return 1;
        group->getGroupState(state);
        return 0;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("getGroupState"
                     << ": Exception: " << e.what());
        return 2;
    }
}

// Needs only the general group interface, so it skips the cast to CDownloadGroup. The group is
// paused with m_managerLock held; a subscriber notified on this thread that called back into a
// locking method here would block for good. The same holds for resumeGroup and cancelGroup.
void CDownloadManagerProxy::pauseGroup(int groupId)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        CGroupManagerBase::GroupPtr group = m_groupManager.getGroupById(groupId);
        if (group.isNull())
        {
            BM_LOG_WARNING("pauseGroup"
                           << ": Unable to find group with id " << groupId);
            return;
        }
        BM_LOG_INFO("Pausing group with id " << groupId);
        group->pauseGroup();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("pauseGroup"
                     << ": Exception: " << e.what());
    }
}

void CDownloadManagerProxy::resumeGroup(int groupId)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        // The shared pointer keeps the group alive until the method ends, whatever happens to it
        // in the manager's list.
        CGroupManagerBase::GroupPtr group = m_groupManager.getGroupById(groupId);
        if (group.isNull())
        {
            BM_LOG_WARNING("resumeGroup"
                           << ": Unable to find group with id " << groupId);
            return;
        }
        BM_LOG_INFO("Resuming group with id " << groupId);
        group->resumeGroup(false);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("resumeGroup"
                     << ": Exception: " << e.what());
    }
}

void CDownloadManagerProxy::cancelGroup(int groupId)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        CGroupManagerBase::GroupPtr group = m_groupManager.getGroupById(groupId);
        if (group.isNull())
        {
            BM_LOG_WARNING("cancelGroup"
                           << ": Unable to find group with id " << groupId);
            return;
        }
        BM_LOG_INFO("Canceling group with id " << groupId);
        // Cancelling is left to the group; nothing here removes it from the manager.
        group->cancelGroup();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("cancelGroup"
                     << ": Exception: " << e.what());
    }
}

void CDownloadManagerProxy::fetchGroupsStates(std::vector<CDownloadManager::GroupState>& states)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        m_groupManager.forEach([&states](CGroupManagerBase::GroupPtr& group) {
            CDownloadGroup* download = dynamic_cast<CDownloadGroup*>(group.get());
            // Leaves only this step of the loop: a group of another type is skipped and the next
            // one follows.
            if (!download)
                return;
            CDownloadManager::GroupState state;
            download->getGroupState(state);
            // States appended before an exception stay in the vector, so after a logged failure
            // the caller may hold only part of the groups.
            states.push_back(state);
        });
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("fetchGroupsStates"
                     << ": Exception: " << e.what());
    }
}

// Has no try of its own; CDownloadManager logs an exception and answers 0.
std::size_t CDownloadManagerProxy::getGroupsCount()
{
    Poco::FastMutex::ScopedLock lock(m_managerLock);
    return m_groupManager.size();
}

std::shared_ptr<std::map<std::string, std::string>> CDownloadManagerProxy::getGroupInfo(int groupId)
{
    try
    {
        Poco::FastMutex::ScopedLock lock(m_managerLock);
        Poco::SharedPtr<CDownloadGroup> group = findDownloadGroupNoLock(groupId);
        if (group.isNull())
        {
            BM_LOG_WARNING("getGroupInfo"
                           << ": Unable to find group with id " << groupId);
            return std::shared_ptr<std::map<std::string, std::string>>();
        }
        // Hands out the group's own pointer, not a copy of the map, and the lock is released on
        // return.
        return group->getGroupInfoParams();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("getGroupInfo"
                     << ": Exception: " << e.what());
        return std::shared_ptr<std::map<std::string, std::string>>();
    }
}

// Asks the engine directly without m_managerLock, so it does not wait for a long group operation.
// The answer may be out of date by the time the caller acts on it.
bool CDownloadManagerProxy::hasActiveTransfers()
{
    return m_engine.hasActiveTransfers();
}

// Starts the parts in order: the synchronizer, the engine, the groups, and last the first round of
// state events. An exception at any step is logged and skips the steps after it.
void CDownloadManagerProxy::startup()
{
    try
    {
        if (m_bucketSynchronizer)
            m_bucketSynchronizer->initSync();
        m_engine.init();
        // Restored groups may already hold files that no queueFiles call will announce, so the
        // engine is told once here.
        m_engine.filesAdded();
        m_groupManager.forEach([](CGroupManagerBase::GroupPtr& group) { group->startup(); });
        CDownloadManager::ICallback* subscriber = nullptr;
        {
            // The lock covers only the read of the pointer. The events are sent without it, and
            // with no subscriber publishGroupState does nothing.
            Poco::FastMutex::ScopedLock lock(m_managerLock);
            subscriber = m_subscriber;
        }
        publishGroupState(subscriber);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("startup"
                     << ": Exception: " << e.what());
    }
}

// Gives the subscriber one event per download group, so it learns the restored groups' states
// without asking for each.
void CDownloadManagerProxy::publishGroupState(CDownloadManager::ICallback* subscriber)
{
    if (!subscriber)
        return;
    m_groupManager.forEach([subscriber](CGroupManagerBase::GroupPtr& group) {
        CDownloadGroup* download = dynamic_cast<CDownloadGroup*>(group.get());
        if (!download)
            return;
        // Each group gets a fresh record, so nothing the subscriber changes in one carries over
        // into the next.
        CDownloadManager::GroupState state;
        download->getGroupState(state);
        subscriber->onGroupStateChanged(state);
    });
}

// Stops the engine only: the groups, the synchronizer and the sleep subscription stay until the
// destructor. m_managerLock is not taken, so other calls are not held up while the engine stops.
void CDownloadManagerProxy::shutdown()
{
    try
    {
        BM_LOG_INFO("Shutting down download engine!");
        m_engine.uninit();
        BM_LOG_INFO("Download engine finished shutting down!");
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("shutdown"
                     << ": Exception: " << e.what());
    }
}

} // namespace bm_transfers
