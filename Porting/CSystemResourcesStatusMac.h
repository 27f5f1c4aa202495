#pragma once

#include "Porting/ISystemResourcesStatus.h"

namespace bm_transfers
{

// Available memory as the virtual-memory statistics give it: free and inactive pages.
class CSystemResourcesStatusMac : public ISystemResourcesStatus
{
public:
    bool getMemoryInfo(MemoryInfo& info) override;
};

} // namespace bm_transfers
