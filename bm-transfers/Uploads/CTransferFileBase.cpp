/*
 * Cancelling locks the file mutex, then calls the virtual preCancelNoLock(), which derived classes
 * can extend.
 */
#include "bm-transfers/Uploads/CTransferFileBase.h"

namespace bm_transfers
{

void CTransferFileBase::preCancel()
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    preCancelNoLock();
}

void CTransferFileBase::preCancelNoLock()
{
    m_bCancelled = true;
}

} // namespace bm_transfers
