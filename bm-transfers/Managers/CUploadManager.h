#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Managers/CTransferManagerBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bm_transfers
{

class CUploadManagerProxy;

// The library's exported entry point for uploads; its records.
class CUploadManager : public CTransferManagerBase
{
public:
    struct Configuration : public CTransferManagerBase::Configuration
    {
        // Milliseconds between two progress reports of one file to the service.
        std::uint32_t serverTransferProgressInterval = 300000;
    };

    struct GroupState : public CTransferManagerBase::GroupState
    {
        // The caller declared that no more files will be queued; a group completes only when marked.
        bool marked = false;
    };

    // One file to upload.
    struct FileDesc
    {
        // The file's id on the service.
        std::string uid;
        // A "file" URL or a "bookmark" URL of the local file.
        std::string fileURL;
        std::uint64_t fileSize = 0;
        // Microseconds since the epoch; 0 when size and time are unknown and must be read from the file.
        std::uint64_t lastModified = 0;
    };

    // The application's subscriber to upload events. Called on the thread that changed the state, with
    // the group's lock held: copy the record and return; never call back into the library from here.
    class ICallback
    {
    public:
        virtual ~ICallback() = default;
        virtual void onGroupStateChanged(GroupState& state) = 0;
        virtual void onFileStateChanged(CTransferManagerBase::FileState& state) = 0;
    };

    // Restores the unfinished uploads of the store, which must be open.
    CUploadManager();
    ~CUploadManager() override;
    CUploadManager(const CUploadManager&) = delete;
    CUploadManager& operator=(const CUploadManager&) = delete;

    // Each operation logs "Exception when executing method " with its name on a failure and answers
    // its neutral value: a default configuration, 2, -1, false, 0 or nothing.
    Configuration getConfiguration();
    dt_error setConfiguration(const Configuration& configuration);
    // The new group's id; -1 when none was made.
    int createGroup(transfer_defs::BucketInfo&& bucket);
    int findGroupByBucketId(const std::string& bucketId);
    // Null unsubscribes; call it before the subscriber goes.
    void subscribeToEvents(ICallback* subscriber);
    void queueFiles(int groupId, std::vector<FileDesc>& files);
    void dequeueFile(int groupId, std::vector<FileDesc>& files);
    // No more files will be queued in the group.
    void markQueue(int groupId);
    void unmarkQueue(int groupId);
    bool isQueueMarked(int groupId);
    // 0 filled, 1 no upload group with that id, 2 failure.
    int getGroupState(int groupId, GroupState& state);
    void pauseGroup(int groupId);
    void resumeGroup(int groupId);
    void cancelGroup(int groupId);
    // Appends one state per upload group.
    void fetchGroupsInfo(std::vector<GroupState>& states);
    std::size_t getGroupsCount();
    bool hasActiveTransfers();

    void startup() override;
    void shutdown() override;

private:
    CUploadManagerProxy* m_proxy;
};

} // namespace bm_transfers
