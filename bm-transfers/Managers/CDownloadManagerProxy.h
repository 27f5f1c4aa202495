#pragma once

#include "bm-transfers/Engine/CDownloadEngine.h"
#include "bm-transfers/Groups/CDownloadGroupManager.h"
#include "bm-transfers/Managers/CDownloadManager.h"
#include "bm-transfers/Managers/CTransferManagerProxyBase.h"

#include <Poco/Mutex.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bm_transfers
{

// What the download manager does: one download group per bucket shared with the user, each downloading
// into a folder of its own, restored from the store when the proxy is built; a download engine with its
// worker; the bucket-state check at start; sleep prevention while the engine transfers. Every operation
// but the three plain readers catches its own exceptions, logs them and answers neutrally.
//
// Locks: m_managerLock guards the configuration and the subscriber and is held by every operation that
// names a group; it comes before the group manager's lock and the groups' locks. The base's m_lock (held
// around startup and shutdown for sleep and wake) is another one; startup and shutdown take neither.
// m_sleepMutex guards whether this manager counts as a reason to keep the system awake; it is a leaf
// lock beside the counter's own.
class CDownloadManagerProxy : public CTransferManagerProxyBase
{
public:
    CDownloadManagerProxy();
    ~CDownloadManagerProxy() override;

    CTransferManagerBase::Configuration getConfiguration();
    std::uint32_t setConfiguration(const CTransferManagerBase::Configuration& configuration);
    int createGroup(transfer_defs::BucketInfo&& bucket, std::string&& downloadPath, std::string&& summary,
                    std::shared_ptr<std::map<std::string, std::string>> groupParameters);
    int findGroupByBucketId(const std::string& bucketId);
    void subscribeToEvents(CDownloadManager::ICallback* callback);
    void queueFiles(int groupId, std::vector<CDownloadManager::FileDownloadDetails>& files);
    void dequeueFiles(int groupId, std::vector<CDownloadManager::FileDownloadDetails>& files);
    std::uint32_t getGroupState(int groupId, CDownloadManager::GroupState& state);
    void pauseGroup(int groupId);
    void resumeGroup(int groupId);
    void cancelGroup(int groupId);
    void fetchGroupsStates(std::vector<CDownloadManager::GroupState>& states);
    std::size_t getGroupsCount();
    std::shared_ptr<std::map<std::string, std::string>> getGroupInfo(int groupId);
    bool hasActiveTransfers();

    void startup() override;
    void shutdown() override;

private:
    Poco::SharedPtr<CDownloadGroup> findDownloadGroupNoLock(int groupId);
    void logConfiguration();
    void publishGroupState(CDownloadManager::ICallback* subscriber);
    void subscribeToActiveTransfers();
    void unsubscribeFromActiveTransfers();
    void activeTransfersCallback(const void* sender, const bool& active);

    CTransferManagerBase::Configuration m_configuration;
    Poco::FastMutex m_managerLock;
    CDownloadGroupManager m_groupManager;
    CDownloadManager::ICallback* m_subscriber = nullptr;
    CDownloadEngine m_engine;
    Poco::FastMutex m_sleepMutex;
    bool m_subscribedToActiveTransfers = false;
    // This manager has added itself to the process's reasons to keep the system awake.
    bool m_countedAsActive = false;
};

} // namespace bm_transfers
