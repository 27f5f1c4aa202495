#pragma once

#include "bm-transfers/Managers/CBucketStatusActionBase.h"

namespace bm_transfers
{

// Ends a group whose bucket the service reports expired or deleted: nothing of it can be transferred
// any more, so its files are marked done and the group is cancelled.
class CCancelExpiredGroupAction : public CBucketStatusActionBase
{
public:
    using CBucketStatusActionBase::CBucketStatusActionBase;

    void doAction() override;
};

} // namespace bm_transfers
