#pragma once

#include "bm-transfers/Managers/CTransferManagerBase.h"

#include <cstdint>
#include <string>

namespace bm_transfers
{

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
};

} // namespace bm_transfers
