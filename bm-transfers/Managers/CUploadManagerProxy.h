#pragma once

#include "bm-transfers/Managers/CTransferManagerProxyBase.h"
#include "bm-transfers/Managers/CUploadManager.h"

#include <Poco/SharedPtr.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bm_transfers
{

class CFileProgressSender;
class CGroupManager;
class CUploadEngine;

// What the upload manager does: the upload configuration, the upload groups (one per bucket), the
// upload engine, the file progress sender, and the restore of unfinished uploads from the store at
// construction. It keeps the system awake while the engine has active transfers, if asked to.
//
// Locks: the base's m_lock (the manager lock) is held by every public operation but startup, shutdown
// and hasActiveTransfers; it comes before the group manager's and the groups' locks. m_sleepMutex
// guards whether this manager counts in the process's sleep counter; a leaf under the engine's event.
class CUploadManagerProxy : public CTransferManagerProxyBase
{
public:
    CUploadManagerProxy();
    ~CUploadManagerProxy() override;

    void startup() override;
    void shutdown() override;

    CUploadManager::Configuration getConfiguration();
    dt_error setConfiguration(const CUploadManager::Configuration& configuration);
    int createGroup(transfer_defs::BucketInfo&& bucket);
    int findGroupByBucketId(const std::string& bucketId);
    void subscribeToEvents(CUploadManager::ICallback* subscriber);
    void queueFiles(int groupId, std::vector<CUploadManager::FileDesc>& files);
    void dequeueFile(int groupId, std::vector<CUploadManager::FileDesc>& files);
    void markQueue(int groupId);
    void unmarkQueue(int groupId);
    bool isQueueMarked(int groupId);
    int getGroupState(int groupId, CUploadManager::GroupState& state);
    void pauseGroup(int groupId);
    void resumeGroup(int groupId);
    void cancelGroup(int groupId);
    void fetchGroupsInfo(std::vector<CUploadManager::GroupState>& states);
    std::size_t getGroupsCount();
    bool hasActiveTransfers();

    // The engine's active-transfers event.
    void activeTransfersCallback(const void* sender, const bool& active);

private:
    void logConfiguration();
    void publishGroupState();
    void fetchGroupsInfoNoLock(std::vector<CUploadManager::GroupState>& states);
    void subscribeSleep();
    void unsubscribeSleep();
    // Counts or uncounts this manager in the sleep counter, once either way.
    void countForSleep(bool active);

    CUploadManager::Configuration m_configuration;
    std::unique_ptr<CGroupManager> m_groupManager;
    // Read by startup without the manager lock.
    std::atomic<CUploadManager::ICallback*> m_subscriber{nullptr};
    std::unique_ptr<CUploadEngine> m_engine;
    Poco::SharedPtr<CFileProgressSender> m_progressSender;
    bool m_sleepSubscribed = false;
    std::mutex m_sleepMutex;
    bool m_sleepCounted = false;
};

} // namespace bm_transfers
