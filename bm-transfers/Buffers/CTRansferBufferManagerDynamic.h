#pragma once

#include "bm-transfers/Buffers/CTransferBufferManagerBase.h"

namespace bm_transfers
{

// Sizes its buffers from the measured speed: a fifth of a second's worth, at least 4096 bytes, and
// 20480 before any speed is known.
class CTRansferBufferManagerDynamic : public CTransferBufferManagerBase
{
public:
    CTRansferBufferManagerDynamic() = default;
    explicit CTRansferBufferManagerDynamic(std::unique_ptr<ISystemResourcesStatus> resources);

    unsigned long long getDesiredBufferSize() override;
};

} // namespace bm_transfers
