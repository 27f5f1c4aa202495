/*
 * Supplies the pooled manager with a wanted buffer size that is fixed at construction and does not
 * follow the measured speed.
 */
#include "bm-transfers/Buffers/CTransferBufferManagerStatic.h"

#include "Porting/ISystemResourcesStatus.h"

namespace bm_transfers
{

CTransferBufferManagerStatic::CTransferBufferManagerStatic(unsigned long long desiredBufferSize)
    : m_desiredBufferSize(desiredBufferSize)
{}

CTransferBufferManagerStatic::CTransferBufferManagerStatic(unsigned long long desiredBufferSize,
                                                           std::unique_ptr<ISystemResourcesStatus> resources)
    : CTransferBufferManagerBase(std::move(resources)), m_desiredBufferSize(desiredBufferSize)
{}

unsigned long long CTransferBufferManagerStatic::getDesiredBufferSize()
{
    // The base class still lowers it where needed: with 65536 wanted and a caller's maximum of
    // 10000, the buffer is sized for 10000.
    return m_desiredBufferSize;
}

} // namespace bm_transfers
