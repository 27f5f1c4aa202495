#pragma once

#include "bm-transfers/Managers/IBucketStatusAction.h"

#include <Poco/SharedPtr.h>

namespace bm_transfers
{

class ITransferGroup;

// An action on the group it was made for; the group stays alive as long as the action.
class CBucketStatusActionBase : public IBucketStatusAction
{
public:
    explicit CBucketStatusActionBase(const Poco::SharedPtr<ITransferGroup>& group);
    ~CBucketStatusActionBase() override;

protected:
    Poco::SharedPtr<ITransferGroup> m_group;
};

} // namespace bm_transfers
