#pragma once

#include "bm-transfers/Managers/CTransferManagerBase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bm_transfers
{

class CDownloadManagerProxy;

// The library's exported entry point for downloads; its records.
class CDownloadManager : public CTransferManagerBase
{
public:
    struct GroupState : public CTransferManagerBase::GroupState
    {
        // The local folder the group downloads into.
        std::string downloadPath;
        // The group's parameters as given to createGroup; a copy shares the group's map.
        std::shared_ptr<std::map<std::string, std::string>> groupParameters;
    };

    // One file to download. A move leaves the source's texts empty; the download engine and files
    // rely on that when they move records around.
    struct FileDownloadDetails
    {
        FileDownloadDetails() = default;
        FileDownloadDetails(const FileDownloadDetails&) = default;
        FileDownloadDetails(FileDownloadDetails&& other) noexcept { *this = std::move(other); }
        FileDownloadDetails& operator=(const FileDownloadDetails&) = default;
        FileDownloadDetails& operator=(FileDownloadDetails&& other) noexcept
        {
            if (this == &other)
                return *this;
            id = std::move(other.id);
            path = std::move(other.path);
            size = other.size;
            modified = other.modified;
            md5Digest = std::move(other.md5Digest);
            url = std::move(other.url);
            expires = other.expires;
            other.id.clear();
            other.path.clear();
            other.md5Digest.clear();
            other.url.clear();
            return *this;
        }

        // The file's id on the service.
        std::string id;
        // Path relative to the group's folder.
        std::string path;
        std::uint64_t size = 0;
        // Milliseconds since the epoch.
        std::uint64_t modified = 0;
        // MD5 hex digest, or a multi-part ETag.
        std::string md5Digest;
        // Direct download URL, may be empty.
        std::string url;
        // Expiry of url, milliseconds since the epoch.
        std::uint64_t expires = 0;
    };

    // The application's subscriber to download events. Called on the thread that changed the state,
    // with the group's lock held: copy the record and return; never call back into the library from here.
    class ICallback
    {
    public:
        virtual ~ICallback() = default;
        virtual void onGroupStateChanged(GroupState& state) = 0;
        virtual void onFileStateChanged(CTransferManagerBase::FileState& state) = 0;
    };

    // Restores the stored download groups; the transfer database must be open. The engine starts with
    // startup().
    CDownloadManager();
    ~CDownloadManager() override;
    CDownloadManager(const CDownloadManager&) = delete;
    CDownloadManager& operator=(const CDownloadManager&) = delete;

    // Every operation turns an exception into a log line and the neutral answer given here.
    // A default configuration after a failure.
    CTransferManagerBase::Configuration getConfiguration();
    // 0, 2 after a failure.
    std::uint32_t setConfiguration(const CTransferManagerBase::Configuration& configuration);
    // A group downloading into a folder named after the summary inside downloadPath (a local path or a
    // file URL); its id, -1 when none was made.
    int createGroup(transfer_defs::BucketInfo&& bucket, std::string&& downloadPath, std::string&& summary,
                    std::shared_ptr<std::map<std::string, std::string>> groupParameters);
    // -1 when no group has that bucket.
    int findGroupByBucketId(const std::string& bucketId);
    // Null to unsubscribe; the subscriber must outlive its subscription.
    void subscribeToEvents(ICallback* callback);
    void queueFiles(int groupId, std::vector<FileDownloadDetails>& files);
    void dequeueFiles(int groupId, std::vector<FileDownloadDetails>& files);
    // 0 found, 1 no download group with that id, 2 after a failure.
    std::uint32_t getGroupState(int groupId, GroupState& state);
    void pauseGroup(int groupId);
    void resumeGroup(int groupId);
    void cancelGroup(int groupId);
    // Appends one state per download group.
    void fetchGroupsStates(std::vector<GroupState>& states);
    std::size_t getGroupsCount();
    // The group's parameter map (shared), empty when no group has that id.
    std::shared_ptr<std::map<std::string, std::string>> getGroupInfo(int groupId);
    bool hasActiveTransfers();

    void startup() override;
    void shutdown() override;

private:
    CDownloadManagerProxy* m_proxy;
};

} // namespace bm_transfers
