/*
 * Turns the manager's calls into work on upload groups and on the engine that transfers their
 * files. Construction builds the group manager, engine and progress sender and restores unfinished
 * groups; queued files go into a group first, and the engine is told about them afterwards. Groups
 * and files are accepted before startup, which initializes the engine and then announces what has
 * gathered. A separate path leads from the engine's active-transfers event to the process-wide
 * sleep counter, where this manager adds at most one.
 */
#include "bm-transfers/Managers/CUploadManagerProxy.h"

#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Engine/CUploadEngine.h"
#include "bm-transfers/Engine/GroupInitParams.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Foundation/CVersionInfo.h"
#include "bm-transfers/Groups/CGroupManager.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Managers/CBucketGroupStateSynchronizer.h"
#include "bm-transfers/Rest/CFileProgressSender.h"
#include "bm-transfers/Startup/CSleepPreventerCounterProxy.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Uploads/CUploadFileFactory.h"

#include <Poco/Delegate.h>

namespace bm_transfers
{

namespace
{

// Equals 50 * 1024 * 1024. setConfiguration puts it in place of a minimum multipart size of 0.
constexpr std::uint64_t DEFAULT_MIN_MULTIPART_SIZE = 52428800;

// Null comes back both for an empty pointer and for a group of another class. The result is
// borrowed, so the caller must keep the shared pointer alive for as long as it uses the group.
CUploadGroup* asUploadGroup(Poco::SharedPtr<ITransferGroup>& group)
{
    return group.isNull() ? nullptr : dynamic_cast<CUploadGroup*>(group.get());
}

bool timeoutsDiffer(const transfer_defs::TransferTimeouts& a, const transfer_defs::TransferTimeouts& b)
{
    return a.connectionTimeout != b.connectionTimeout || a.sendTimeout != b.sendTimeout ||
           a.receiveTimeout != b.receiveTimeout;
}

} // namespace

CUploadManagerProxy::CUploadManagerProxy()
{
    m_configuration.serverTransferProgressInterval = 300000;
    m_groupManager.reset(new CGroupManager());
    m_groupManager->setFileFactory(std::make_shared<CUploadFileFactory>());
    // The engine takes a reference to the group manager, which therefore has to be built before it
    // and destroyed after it.
    m_engine.reset(new CUploadEngine(*m_groupManager, m_configuration.maxConcurrentTransfers,
                                     m_configuration.maxTransferRetries,
                                     static_cast<std::uint32_t>(m_configuration.throttleBytesPerSecond)));
    m_progressSender = new CFileProgressSender(0);
    init(m_configuration, *m_groupManager, m_engine.get());
    m_groupManager->setFileProgressSender(m_progressSender);

    std::string version;
    std::string os;
    if (CVersionInfo* info = CVersionInfo::getInstance())
    {
        info->getSelfVersion(version);
        info->getOsVersion(os);
    }
    BM_LOG_INFO("----- Initializing Upload Manager: " << version << " -----");
    BM_LOG_INFO("***** OS Info: " << os << " *****");
    BM_LOG_INFO("Default configuration:");
    logConfiguration();
    // Milliseconds become whole seconds: the initial 300000 gives 300 and replaces the 0 the
    // sender was built with.
    m_progressSender->setSendInterval(m_configuration.serverTransferProgressInterval / 1000);

    if (CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance())
    {
        analyzer->loadUploadData();
        // There is no subscriber yet, hence the null; subscribeToEvents hands one to the restored
        // groups later. This call has to stay between loading and unloading the analyzer's upload
        // data.
        m_groupManager->createGroupsFromDbInfo(nullptr, m_configuration.minMultipartSize,
                                               m_configuration.verifyUploads);
        analyzer->unloadUploadData();
    }
    m_bucketSynchronizer.reset(new CBucketGroupStateSynchronizer(*m_groupManager, m_taskExecutor, false));
    if (m_configuration.preventSleep)
        subscribeSleep();
}

CUploadManagerProxy::~CUploadManagerProxy()
{
    // The order matters: the synchronizer refers to the group manager and must go before it, and
    // unsubscribeSleep needs a live engine to remove its delegate from.
    stopSleepHandling();
    m_bucketSynchronizer.reset();
    unsubscribeSleep();
    // The engine stops its channels and worker; the groups and their files go after it.
    m_engine.reset();
    m_groupManager.reset();
    m_progressSender = nullptr;
}

// Needs an existing engine. The flag makes a repeated call harmless, since a delegate added twice
// would be called twice for one event.
void CUploadManagerProxy::subscribeSleep()
{
    if (m_sleepSubscribed)
        return;
    m_engine->activeTransfersEvent += Poco::delegate(this, &CUploadManagerProxy::activeTransfersCallback);
    m_sleepSubscribed = true;
    // Transfers that already run count from now on.
    countForSleep(m_engine->hasActiveTransfers());
}

void CUploadManagerProxy::unsubscribeSleep()
{
    if (!m_sleepSubscribed)
        return;
    m_engine->activeTransfersEvent -= Poco::delegate(this, &CUploadManagerProxy::activeTransfersCallback);
    m_sleepSubscribed = false;
    // Without the event the end of the transfers would never be counted: this manager stops counting.
    countForSleep(false);
}

// m_sleepCounted remembers whether this manager currently has its one count in the shared counter.
// The calls true, true, false thus give one increment and one decrement, and a false without an
// earlier true changes nothing.
void CUploadManagerProxy::countForSleep(bool active)
{
    std::lock_guard<std::mutex> lock(m_sleepMutex);
    if (active == m_sleepCounted)
        return;
    CSleepPreventerCounterProxy* counter = CSingleton<CSleepPreventerCounterProxy>::getInstance();
    // Returning before the flag changes keeps it in step with what the counter was really told.
    if (!counter)
        return;
    if (active)
        counter->sleepCounterIncrement();
    else
        counter->sleepCounterDecrement();
    m_sleepCounted = active;
}

// Takes m_sleepMutex through countForSleep but not m_lock, so an event raised on a thread that is
// inside a manager operation does not wait for a lock that thread already holds.
void CUploadManagerProxy::activeTransfersCallback(const void*, const bool& active)
{
    countForSleep(active);
}

// Reads m_configuration without locking: the constructor calls it before the object is shared, and
// setConfiguration calls it with m_lock held.
void CUploadManagerProxy::logConfiguration()
{
    const CUploadManager::Configuration& c = m_configuration;
    BM_LOG_INFO("\tPrevent Sleep: " << (c.preventSleep ? 1 : 0));
    BM_LOG_INFO("\tVerify Uploads: " << (c.verifyUploads ? 1 : 0));
    BM_LOG_INFO("\tMax concurent transfers: " << c.maxConcurrentTransfers);
    BM_LOG_INFO("\tMax transfer retries: " << c.maxTransferRetries);
    BM_LOG_INFO("\tMin multipart size: " << c.minMultipartSize);
    BM_LOG_INFO("\tServer transfer progress interval: " << c.serverTransferProgressInterval);
    BM_LOG_INFO("\tTrottle Bytes/Sec: " << c.throttleBytesPerSecond);
    BM_LOG_INFO("\tREST End-point: " << c.restEndPointUrl);
    BM_LOG_INFO("\tTimeouts: connection: " << c.timeouts.connectionTimeout << ", receive: " << c.timeouts.receiveTimeout
                                           << ", send: " << c.timeouts.sendTimeout);
}

CUploadManager::Configuration CUploadManagerProxy::getConfiguration()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    return m_configuration;
}

dt_error CUploadManagerProxy::setConfiguration(const CUploadManager::Configuration& configuration)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    // This check and the one for the timeouts compare against the old configuration, so they must
    // run before it is overwritten. After the assignment both sides would be equal and a change
    // would go unnoticed.
    if (configuration.preventSleep != m_configuration.preventSleep)
    {
        if (configuration.preventSleep)
            subscribeSleep();
        else
            unsubscribeSleep();
    }
    if (timeoutsDiffer(configuration.timeouts, m_configuration.timeouts))
        m_engine->setTimeouts(configuration.timeouts);
    m_configuration = configuration;
    // The replacement is made in the stored copy, so getConfiguration afterwards reports 52428800
    // rather than the 0 that was passed in.
    if (m_configuration.minMultipartSize == 0)
        m_configuration.minMultipartSize = DEFAULT_MIN_MULTIPART_SIZE;
    m_engine->setMaxConcurrentTransfers(m_configuration.maxConcurrentTransfers);
    m_engine->setMaxTransferRetries(m_configuration.maxTransferRetries);
    m_engine->setMaxUploadSpeed(static_cast<std::uint32_t>(m_configuration.throttleBytesPerSecond));
    // 0 keeps the executor's workers as they are; the engine ignores 0 as well.
    if (m_taskExecutor && m_configuration.maxConcurrentTransfers != 0)
        m_taskExecutor->setWorkers(static_cast<int>(m_configuration.maxConcurrentTransfers));
    BM_LOG_INFO("Upload manager configuration changed. New configuration:");
    logConfiguration();
    // Integer division drops the remainder, so 1500 milliseconds become 1.
    m_progressSender->setSendInterval(m_configuration.serverTransferProgressInterval / 1000);
    return DT_SUCCESS;
}

int CUploadManagerProxy::createGroup(transfer_defs::BucketInfo&& bucket)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    // A warning and no more: the group is created all the same and waits for startup.
    if (!m_engine->isInitialized())
        BM_LOG_WARNING("Unable to create group, since upload manager is not yet started!");
    UploadGroupInitParams params;
    params.bucketInfo = std::move(bucket);
    // Travels as void*, so the receiver has to cast it back to exactly CUploadManager::ICallback*.
    params.subscriber = static_cast<void*>(m_subscriber.load());
    // The group receives the multipart and verification settings that are in force at this moment.
    params.minMultipartSize = m_configuration.minMultipartSize;
    params.verifyUploads = m_configuration.verifyUploads;
    const int id = m_groupManager->createGroup(params);
    // The id is read from params because bucket has already been moved from.
    BM_LOG_INFO("Created group with id: " << id << ". Bucket id: " << params.bucketInfo.bucketId);
    return id;
}

int CUploadManagerProxy::findGroupByBucketId(const std::string& bucketId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    const int id = m_groupManager->findGroupByBucketId(bucketId);
    // A negative id means no match; it is logged and passed on unchanged.
    if (id < 0)
        BM_LOG_WARNING("findGroupByBucketId"
                       << ": Unable to find group associated with bucked id " << bucketId);
    return id;
}

void CUploadManagerProxy::subscribeToEvents(CUploadManager::ICallback* subscriber)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    // The stored pointer serves groups created later and the report at startup, while the next
    // call reaches the existing groups. Doing both under m_lock keeps createGroup from slipping in
    // between with the old subscriber.
    m_subscriber = subscriber;
    m_groupManager->passCallbackToGroups(static_cast<void*>(subscriber));
}

// Declares found and group in the enclosing scope and returns from the enclosing method when there
// is no such upload group, so it fits void methods only, once per scope and with m_lock held. The
// variable found keeps the group alive while the raw pointer is used.
#define FIND_UPLOAD_GROUP(name, id)                                                                                    \
    Poco::SharedPtr<ITransferGroup> found = m_groupManager->getGroupById(id);                                          \
    CUploadGroup* group = asUploadGroup(found);                                                                        \
    if (!group)                                                                                                        \
    {                                                                                                                  \
        BM_LOG_WARNING(name << ": Unable to find group with id " << id);                                               \
        return;                                                                                                        \
    }

void CUploadManagerProxy::queueFiles(int groupId, std::vector<CUploadManager::FileDesc>& files)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    if (!m_engine->isInitialized())
        BM_LOG_WARNING("Unable to queue files, since upload manager is not yet started!");
    FIND_UPLOAD_GROUP("queueFiles", groupId);
    group->queueFiles(files);
    // Comes after the files are in the group, so that the engine finds them when it looks. For
    // files queued before startup, startup repeats this call once the engine is initialized.
    m_engine->filesAdded();
    BM_LOG_INFO("Adding " << files.size() << " files to group with id " << groupId);
}

void CUploadManagerProxy::dequeueFile(int groupId, std::vector<CUploadManager::FileDesc>& files)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    FIND_UPLOAD_GROUP("dequeueFile", groupId);
    group->dequeueFile(files);
    BM_LOG_INFO("Removing the following files from group with id " << groupId << ": ");
    for (const CUploadManager::FileDesc& desc : files)
        BM_LOG_INFO("\t file url: " << desc.fileURL << "; file uid: " << desc.uid);
}

void CUploadManagerProxy::markQueue(int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    // Marking goes ahead even when the engine is not started; the mark is kept by the group, not
    // by the engine.
    if (!m_engine->isInitialized())
        BM_LOG_WARNING("Unable to mark queue, since upload manager is not yet started!");
    FIND_UPLOAD_GROUP("markQueue", groupId);
    group->markQueue(false);
    BM_LOG_INFO("Marked group with id " << groupId);
}

void CUploadManagerProxy::unmarkQueue(int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    FIND_UPLOAD_GROUP("unmarkQueue", groupId);
    group->unmarkQueue();
    BM_LOG_INFO("Unmarked group with id " << groupId);
}

bool CUploadManagerProxy::isQueueMarked(int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    // The lookup is written out because FIND_UPLOAD_GROUP returns without a value and this method
    // must return a bool.
    Poco::SharedPtr<ITransferGroup> found = m_groupManager->getGroupById(groupId);
    CUploadGroup* group = asUploadGroup(found);
    if (!group)
    {
        BM_LOG_WARNING("isQueueMarked"
                       << ": Unable to find group with id " << groupId);
        return false;
    }
    return group->isQueueMarked();
}

int CUploadManagerProxy::getGroupState(int groupId, CUploadManager::GroupState& state)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    Poco::SharedPtr<ITransferGroup> found = m_groupManager->getGroupById(groupId);
    CUploadGroup* group = asUploadGroup(found);
    // An unknown id and a group that is not an upload group both give 1, with state left
    // untouched; otherwise the group's own result is passed on.
    return group ? group->getGroupState(state) : 1;
}

// Unlike FIND_UPLOAD_GROUP it accepts a group of any class, as pausing, resuming and canceling go
// through the ITransferGroup interface. Here group is the shared pointer itself, so the group
// stays alive until the method ends, even if the group manager lets go of it meanwhile.
#define FIND_ANY_GROUP(name, id)                                                                                       \
    Poco::SharedPtr<ITransferGroup> group = m_groupManager->getGroupById(id);                                          \
    if (group.isNull())                                                                                                \
    {                                                                                                                  \
        BM_LOG_WARNING(name << ": Unable to find group with id " << id);                                               \
        return;                                                                                                        \
    }

void CUploadManagerProxy::pauseGroup(int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    FIND_ANY_GROUP("pauseGroup", groupId);
    // The log line follows the call, so it is written only if pausing did not throw; resumeGroup
    // and cancelGroup keep the same order.
    group->pauseGroup();
    BM_LOG_INFO("Pausing group with id " << groupId);
}

void CUploadManagerProxy::resumeGroup(int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    FIND_ANY_GROUP("resumeGroup", groupId);
    group->resumeGroup(false);
    BM_LOG_INFO("Resuming group with id " << groupId);
}

void CUploadManagerProxy::cancelGroup(int groupId)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    FIND_ANY_GROUP("cancelGroup", groupId);
    group->cancelGroup();
    BM_LOG_INFO("Canceling group with id " << groupId);
}

// Appends without clearing the vector first and skips groups that are not upload groups. Taking
// m_lock here would make fetchGroupsInfo, which already holds it, lock it twice.
void CUploadManagerProxy::fetchGroupsInfoNoLock(std::vector<CUploadManager::GroupState>& states)
{
    m_groupManager->forEach([&states](Poco::SharedPtr<ITransferGroup>& found) {
        if (CUploadGroup* group = asUploadGroup(found))
        {
            CUploadManager::GroupState state;
            group->getGroupState(state);
            states.push_back(state);
        }
    });
}

void CUploadManagerProxy::fetchGroupsInfo(std::vector<CUploadManager::GroupState>& states)
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    fetchGroupsInfoNoLock(states);
}

std::size_t CUploadManagerProxy::getGroupsCount()
{
    Poco::FastMutex::ScopedLock lock(m_lock);
    // Counts the groups of whatever class, so the number can exceed the states that
    // fetchGroupsInfo delivers.
    return m_groupManager->size();
}

bool CUploadManagerProxy::hasActiveTransfers()
{
    // Asks the engine without taking m_lock, so the answer does not wait for a manager operation
    // in progress.
    return m_engine->hasActiveTransfers();
}

void CUploadManagerProxy::startup()
{
    BM_LOG_INFO("Starting up upload engine!");
    if (m_bucketSynchronizer)
        m_bucketSynchronizer->initSync();
    // The engine must be initialized before it is told of files; the notice is needed because
    // restored groups and earlier queueFiles calls may already have left work waiting.
    m_engine->init();
    m_engine->filesAdded();
    publishGroupState();
}

void CUploadManagerProxy::publishGroupState()
{
    // Reading the atomic once makes the pointer that is tested the same one that is called below.
    CUploadManager::ICallback* subscriber = m_subscriber;
    if (!subscriber)
        return;
    // The states are collected first, so the subscriber runs after the walk over the group manager
    // has ended. It receives references to these local copies, which die with this method.
    std::vector<CUploadManager::GroupState> states;
    fetchGroupsInfoNoLock(states);
    for (CUploadManager::GroupState& state : states)
        subscriber->onGroupStateChanged(state);
}

// Stops just the engine; the groups, the configuration and the sleep subscription stay until the
// destructor.
void CUploadManagerProxy::shutdown()
{
    BM_LOG_INFO("Shutting down upload engine!");
    m_engine->uninit();
    BM_LOG_INFO("Upload engine finished shutting down!");
}

} // namespace bm_transfers
