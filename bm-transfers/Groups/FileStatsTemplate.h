#pragma once

#include "bm-transfers/Managers/CTransferManagerBase.h"

#include <cstdint>

namespace bm_transfers
{

// The file status of an element that is queued and not yet handed to the engine (the other values are
// the file statuses the group last saw).
constexpr CTransferManagerBase::FileStatus FILE_STATUS_QUEUED = CTransferManagerBase::FILE_STATUS_NONE;

// One file of a group's file list: the file object, the byte counts the group sums into its state, the
// status the group last saw, a copy of the file's description and the flags that drive queueing,
// removal and re-initialisation.
template <class FilePtr, class Desc> struct FileStatsTemplate
{
    // Null until the group attaches the file object.
    FilePtr file;
    std::uint64_t bytesTransferred = 0;
    // The file's size as the group counts it.
    std::uint64_t bytesTotal = 0;
    CTransferManagerBase::FileStatus status = FILE_STATUS_QUEUED;
    Desc desc;
    // Waiting to be handed to the engine.
    bool pending = true;
    // Still a member of the group: false once it was dequeued, canceled with its group, or failed in a
    // way that drops it.
    bool valid = true;
    // Set with valid false when a failed file was canceled on error: when the engine has removed it, the
    // group puts a fresh errored element in its place.
    bool reinitOnRemoval = false;
};

} // namespace bm_transfers
