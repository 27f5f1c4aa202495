#pragma once

namespace bm_transfers
{

// A bucket's state as the service names it.
enum BucketStatus
{
    BUCKET_STATUS_UNKNOWN = 0,
    BUCKET_STATUS_INITIALIZED = 1,
    BUCKET_STATUS_EDITING = 2,
    BUCKET_STATUS_COMPLETED = 3,
    BUCKET_STATUS_EXPIRED = 4,
    BUCKET_STATUS_DELETED = 5,
    BUCKET_STATUS_ARCHIVED = 6
};

} // namespace bm_transfers
