/*
 * Marks the group completed before cancelling it, so cancelGroup runs on a group already marked.
 */
#include "bm-transfers/Managers/CCancelExpiredGroupAction.h"

#include "bm-transfers/Engine/ITransferGroup.h"

namespace bm_transfers
{

void CCancelExpiredGroupAction::doAction()
{
    m_group->markCompleted();
    m_group->cancelGroup();
}

} // namespace bm_transfers
