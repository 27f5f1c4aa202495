#pragma once

#include "bm-transfers/Engine/TransferDefs.h"

#include <cstdint>

namespace bm_transfers
{

// What upload and download group tables share: the stored part of a group.
class CGroupsDbInfoBase
{
public:
    // One stored group. The bucket's properties text is not stored and reads back empty.
    struct GroupInfo
    {
        GroupInfo() = default;
        GroupInfo(const GroupInfo&) = default;
        GroupInfo(GroupInfo&&) = default;
        GroupInfo& operator=(const GroupInfo&) = default;
        GroupInfo& operator=(GroupInfo&&) = default;
        virtual ~GroupInfo() = default;

        transfer_defs::BucketInfo bucketInfo;
        std::int32_t groupId = 0;
        bool paused = false;
        std::uint32_t retryCount = 0;
    };
};

} // namespace bm_transfers
