#pragma once

namespace bm_transfers
{

// What the bucket-state check does to one group once the service told it the bucket's state.
class IBucketStatusAction
{
public:
    virtual ~IBucketStatusAction() = default;
    virtual void doAction() = 0;
};

} // namespace bm_transfers
