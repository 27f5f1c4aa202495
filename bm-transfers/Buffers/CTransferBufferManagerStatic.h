/*
 * Declares the pooled buffer manager whose wanted size is given once by its creator.
 */
#pragma once

#include "bm-transfers/Buffers/CTransferBufferManagerBase.h"

namespace bm_transfers
{

// Hands out buffers of one fixed size.
class CTransferBufferManagerStatic : public CTransferBufferManagerBase
{
public:
    explicit CTransferBufferManagerStatic(unsigned long long desiredBufferSize);
    CTransferBufferManagerStatic(unsigned long long desiredBufferSize,
                                 std::unique_ptr<ISystemResourcesStatus> resources);

    unsigned long long getDesiredBufferSize() override;

private:
    // Constant after construction, so it can be read whether or not the base class holds its
    // mutex.
    const unsigned long long m_desiredBufferSize;
};

} // namespace bm_transfers
