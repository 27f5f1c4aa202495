#pragma once

#include "bm-transfers/Rest/BucketStatus.h"

#include <Poco/SharedPtr.h>

#include <cstdint>

namespace bm_transfers
{

class IBucketStatusAction;
class ITransferGroup;

// Chooses what the bucket-state check does to a group from the bucket's state on the service.
class CBucketStatusActionFactory
{
public:
    // An upload bucket at least this old (milliseconds) pauses its group.
    static constexpr std::int64_t MAX_BUCKET_AGE_MS = 604800000;

    // A new action owned by the caller, or null when the group is to be left alone. created is the
    // bucket's creation time in milliseconds since the epoch; 0 means the service did not say, and then
    // the bucket's age decides nothing.
    static IBucketStatusAction* createFromStatus(BucketStatus status, bool uploadAllowed, std::uint64_t created,
                                                 Poco::SharedPtr<ITransferGroup>& group, bool isDownload);
    // The same, with the present time given (milliseconds since the epoch).
    static IBucketStatusAction* createFromStatus(BucketStatus status, bool uploadAllowed, std::uint64_t created,
                                                 Poco::SharedPtr<ITransferGroup>& group, bool isDownload,
                                                 std::int64_t nowMs);
};

} // namespace bm_transfers
