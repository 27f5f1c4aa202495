#include "Porting/PortingLib.h"

#include "Porting/CPortingLibMac.h"
#include "Porting/CProxyDiscovererLibProxy.h"

namespace bm_transfers
{

bool porting_init()
{
    CPortingLibMac::initialize();
    // Here, on the starting thread, before the transfer library starts its proxy warm-up.
    CProxyDiscovererLibProxy::prepareEnvironment();
    return true;
}

void porting_uninit()
{
    CPortingLibMac::uninitialize();
}

} // namespace bm_transfers
