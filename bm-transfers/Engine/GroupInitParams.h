#pragma once

#include "bm-transfers/Engine/TransferDefs.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace bm_transfers
{

class CFailedGroupsRestarter;
class CFileProgressSender;
class CTrasfersAsyncTasksExecutor;
class IDownloadEngineCallback;
class IDownloadFileFactory;
class IDownloadPathChooser;
class IEngineClock;
class IUploadEngineCallback;
class IUploadFileFactory;

// What a group is created from, for either kind. The group manager fills it (from the application's
// request for a new group, or from a stored row on restore); it lives only for the call that creates the
// group, which copies what it keeps.
struct GroupInitParams
{
    GroupInitParams();
    GroupInitParams(const GroupInitParams&);
    GroupInitParams& operator=(const GroupInitParams&);
    virtual ~GroupInitParams();

    transfer_defs::BucketInfo bucketInfo;
    std::int32_t groupId = 0;
    // The manager's ICallback of the group's kind, untyped; may be null.
    void* subscriber = nullptr;
    // True for a group created at the application's request, false for one restored from the store.
    bool isNew = false;
    // Shared with the manager, the group and its files.
    std::shared_ptr<CTrasfersAsyncTasksExecutor> taskExecutor;
    // The group's clocks; null: the system's. Must outlive the group.
    const IEngineClock* clock = nullptr;
    // Where the group registers for automatic resumes; null: the process's restarter. Must outlive the
    // group.
    CFailedGroupsRestarter* restarter = nullptr;
};

// The creation record of an upload group; CUploadGroup knows it as its TransferGroupInitParams.
struct UploadGroupInitParams : public GroupInitParams
{
    UploadGroupInitParams();
    UploadGroupInitParams(const UploadGroupInitParams&);
    UploadGroupInitParams& operator=(const UploadGroupInitParams&);
    ~UploadGroupInitParams() override;

    // Bytes; a larger file goes in parts.
    std::uint64_t minMultipartSize = 0;
    // The upload engine; not owned.
    IUploadEngineCallback* engineCallback = nullptr;
    bool verifyUploads = false;
    Poco::SharedPtr<CFileProgressSender> fileProgressSender;
    // Makes the group's file objects; without one no file can be created (each fails as it is queued).
    std::shared_ptr<IUploadFileFactory> fileFactory;
};

// The creation record of a download group; CDownloadGroup knows it as its TransferGroupInitParams.
struct DownloadGroupInitParams : public GroupInitParams
{
    DownloadGroupInitParams();
    DownloadGroupInitParams(const DownloadGroupInitParams&);
    DownloadGroupInitParams& operator=(const DownloadGroupInitParams&);
    ~DownloadGroupInitParams() override;

    // For a new group the folder the application chose (the group derives its own folder from it); on
    // restore the stored folder.
    std::string downloadPath;
    // The bucket summary given with a new group; empty on restore.
    std::string summary;
    // Bytes; a larger file goes in parts.
    std::uint64_t minMultipartSize = 0;
    // The download engine; not owned.
    IDownloadEngineCallback* engineCallback = nullptr;
    // May be null.
    std::shared_ptr<std::map<std::string, std::string>> groupParameters;
    // Makes the group's file objects; without one no file can be created (each fails as it is queued).
    std::shared_ptr<IDownloadFileFactory> fileFactory;
    // Chooses a new group's folder; a new group cannot be made without one.
    std::shared_ptr<IDownloadPathChooser> pathChooser;
};

} // namespace bm_transfers
