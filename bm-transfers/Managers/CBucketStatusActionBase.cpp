/*
 * Keeps a shared pointer to the group, which derived actions use when doAction runs.
 */
#include "bm-transfers/Managers/CBucketStatusActionBase.h"

#include "bm-transfers/Engine/ITransferGroup.h"

namespace bm_transfers
{

CBucketStatusActionBase::CBucketStatusActionBase(const Poco::SharedPtr<ITransferGroup>& group) : m_group(group) {}

CBucketStatusActionBase::~CBucketStatusActionBase() = default;

} // namespace bm_transfers
