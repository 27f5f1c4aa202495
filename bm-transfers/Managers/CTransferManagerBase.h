#pragma once

#include "bm-transfers/Engine/TransferDefs.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

// The abstract base both exported managers share, and the records they take and report. The
// application starts and stops a manager only through startup and shutdown.
class CTransferManagerBase
{
public:
    enum GroupStatus : std::uint32_t
    {
        GROUP_STATUS_UNKNOWN = 0,
        // The group has work to do or is doing it.
        GROUP_STATUS_TRANSFERRING = 1,
        // Every file ended and at least one failed; automatic retries follow.
        GROUP_STATUS_ERRORED = 2,
        GROUP_STATUS_COMPLETED = 3,
        // Paused by the user or after too many failures.
        GROUP_STATUS_PAUSED = 4
    };

    enum FileStatus : std::uint32_t
    {
        FILE_STATUS_TRANSFERRING = 0,
        FILE_STATUS_COMPLETED = 1,
        FILE_STATUS_ERRORED = 2,
        FILE_STATUS_PAUSED = 3,
        // No file event: handed to a group's state refresh when no file changed; never in a record.
        FILE_STATUS_NONE = 4
    };

    // The settings of one manager; the download manager's as they stand, the base of the upload form.
    struct Configuration
    {
        // Parts moved at once; also the number of task-executor workers.
        std::uint32_t maxConcurrentTransfers = 2;
        // An upload larger than this goes in parts; the managers store the default in place of 0.
        std::uint64_t minMultipartSize = 52428800;
        // Attempts per part.
        std::uint32_t maxTransferRetries = 3;
        bool verifyUploads = false;
        // Keep the system awake while the engine has active transfers.
        bool preventSleep = true;
        // Engine-wide speed limit, 0 for none.
        std::uint64_t throttleBytesPerSecond = 0;
        // Copied along with the record and not interpreted.
        std::uint64_t reserved = 0;
        // Stored and logged by the managers; the REST calls take the global configuration's URL.
        std::string restEndPointUrl = transfer_defs::DEFAULT_REST_END_POINT_URL;
        transfer_defs::TransferTimeouts timeouts;
    };

    // A group's state as the library reports it.
    struct GroupState
    {
        GroupStatus status = GROUP_STATUS_UNKNOWN;
        transfer_defs::GroupErrorType errorType = transfer_defs::GROUP_ERROR_NONE;
        std::string bucketType;
        // The group id createGroup returned.
        std::uint32_t id = 0;
        std::string bucketId;
        std::uint64_t bytesTransferred = 0;
        std::uint64_t bytesTotal = 0;
        std::uint64_t bytesTransferredPerSecond = 0;
        float percentTransferred = 0.0f;
        // Milliseconds left.
        std::uint64_t estimatedEta = 0;
        // Milliseconds since the epoch at which the group object was built in this process.
        std::uint64_t startTime = 0;
        // No file left to transfer; true for a new group.
        bool empty = true;
        bool paused = false;
        bool cancelled = false;
        // Error counter of the automatic resume.
        std::uint32_t retryCount = 0;
        std::uint32_t completedFilesCount = 0;
    };

    // A file's state as the library reports it; one form for uploads and downloads.
    struct FileState
    {
        std::uint32_t groupId = 0;
        std::string bucketId;
        std::string fileId;
        FileStatus status = FILE_STATUS_TRANSFERRING;
        // Why it failed when status is FILE_STATUS_ERRORED, else FILE_ERROR_NONE.
        transfer_defs::FileErrorType errorType = transfer_defs::FILE_ERROR_NONE;
        std::uint64_t bytesTransferred = 0;
        // The file size.
        std::uint64_t bytesTotal = 0;
        std::uint64_t bytesTransferredPerSecond = 0;
        // 100 for a file of size 0.
        float percentTransferred = 0.0f;
        // Milliseconds left.
        std::uint64_t estimatedEta = 0;
    };

    // Texts the application shows: "TRANSFERRING", "ERRORED", "COMPLETED", "PAUSED", and "UNKNWON"
    // for any other value.
    static const char* groupStatusText(std::uint32_t status)
    {
        switch (status)
        {
        case GROUP_STATUS_TRANSFERRING:
            return "TRANSFERRING";
        case GROUP_STATUS_ERRORED:
            return "ERRORED";
        case GROUP_STATUS_COMPLETED:
            return "COMPLETED";
        case GROUP_STATUS_PAUSED:
            return "PAUSED";
        default:
            return "UNKNWON";
        }
    }

    static const char* fileStatusText(std::uint32_t status)
    {
        switch (status)
        {
        case FILE_STATUS_TRANSFERRING:
            return "TRANSFERRING";
        case FILE_STATUS_COMPLETED:
            return "COMPLETED";
        case FILE_STATUS_ERRORED:
            return "ERRORED";
        case FILE_STATUS_PAUSED:
            return "PAUSED";
        default:
            return "UNKNWON";
        }
    }

    virtual void startup() = 0;
    virtual void shutdown() = 0;
    virtual ~CTransferManagerBase() = default;
};

} // namespace bm_transfers
