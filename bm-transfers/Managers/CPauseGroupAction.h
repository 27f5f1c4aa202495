#pragma once

#include "bm-transfers/Managers/CBucketStatusActionBase.h"

namespace bm_transfers
{

// Pauses a group whose bucket no longer takes uploads or is too old; the user may still resume it.
class CPauseGroupAction : public CBucketStatusActionBase
{
public:
    using CBucketStatusActionBase::CBucketStatusActionBase;

    void doAction() override;
};

} // namespace bm_transfers
