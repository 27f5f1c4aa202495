/*
 * Maps a bucket's state to an action on its group, or to null when the group is left alone. The
 * overload without a time reads the system clock and passes it to the other, which holds the whole
 * decision. The order of the checks matters: an expired or deleted bucket cancels uploads and
 * downloads alike, then downloads leave, and the remaining checks pause upload groups whose bucket
 * refuses uploads or is too old.
 */
#include "bm-transfers/Managers/CBucketStatusActionFactory.h"

#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Managers/CCancelExpiredGroupAction.h"
#include "bm-transfers/Managers/CPauseGroupAction.h"

#include <chrono>

namespace bm_transfers
{

IBucketStatusAction* CBucketStatusActionFactory::createFromStatus(BucketStatus status, bool uploadAllowed,
                                                                  std::uint64_t created,
                                                                  Poco::SharedPtr<ITransferGroup>& group,
                                                                  bool isDownload)
{
    // The system clock is needed because created counts from the epoch; a steady clock has no such
    // fixed origin.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return createFromStatus(status, uploadAllowed, created, group, isDownload, now);
}

IBucketStatusAction* CBucketStatusActionFactory::createFromStatus(BucketStatus status, bool uploadAllowed,
                                                                  std::uint64_t created,
                                                                  Poco::SharedPtr<ITransferGroup>& group,
                                                                  bool isDownload, std::int64_t nowMs)
{
    const std::string& bucketId = group->getBucketId();
    if (status == BUCKET_STATUS_EXPIRED || status == BUCKET_STATUS_DELETED)
    {
        BM_LOG_INFO("Bucket with id " << bucketId
                                      << " has expired or has been deleted. Corresponding group will be canceled");
        return new CCancelExpiredGroupAction(group);
    }
    if (isDownload)
        return nullptr;
    if (!uploadAllowed)
    {
        BM_LOG_INFO("Upload to a bucket with id " << bucketId << " is not allowed. Corresponding group will be paused");
        return new CPauseGroupAction(group);
    }
    // Without a creation time the bucket's age is unknown; an unknown age must not stop the user's upload.
    if (created == 0)
        return nullptr;
    // The subtraction is signed: a creation time ahead of the local clock gives a negative age,
    // which stays below the limit, where an unsigned difference would wrap to a huge age.
    const std::int64_t age = nowMs - static_cast<std::int64_t>(created);
    // The limit is seven days: an age of 604799999 leaves the group alone, exactly 604800000
    // pauses it.
    if (age < MAX_BUCKET_AGE_MS)
        return nullptr;
    BM_LOG_INFO("Bucket with id " << bucketId
                                  << " is too old. Corresponding group will be paused. Bucket age ms: " << age);
    return new CPauseGroupAction(group);
}

} // namespace bm_transfers
