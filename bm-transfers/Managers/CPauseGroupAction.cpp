/*
 * Forwards the action to the stored group's pauseGroup and returns.
 */
#include "bm-transfers/Managers/CPauseGroupAction.h"

#include "bm-transfers/Engine/ITransferGroup.h"

namespace bm_transfers
{

void CPauseGroupAction::doAction()
{
    m_group->pauseGroup();
}

} // namespace bm_transfers
