#include "Porting/PortingLib.h"

#include "Porting/CPortingLibMac.h"

namespace bm_transfers
{

bool porting_init()
{
    CPortingLibMac::initialize();
    return true;
}

void porting_uninit()
{
    CPortingLibMac::uninitialize();
}

} // namespace bm_transfers
