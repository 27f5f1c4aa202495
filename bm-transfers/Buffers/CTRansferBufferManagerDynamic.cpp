/*
 * Derives the wanted buffer size from the last reported transfer speed, which the base class then
 * caps by the pool size and the caller's maximum.
 */
#include "bm-transfers/Buffers/CTRansferBufferManagerDynamic.h"

#include "Porting/ISystemResourcesStatus.h"

namespace bm_transfers
{

namespace
{
const unsigned long long SPEED_BEFORE_MEASUREMENT = 102400;
const unsigned long long MIN_BUFFER_SIZE = 4096;
} // namespace

CTRansferBufferManagerDynamic::CTRansferBufferManagerDynamic(std::unique_ptr<ISystemResourcesStatus> resources)
    : CTransferBufferManagerBase(std::move(resources))
{}

unsigned long long CTRansferBufferManagerDynamic::getDesiredBufferSize()
{
    unsigned long long speed = getLastTransferSpeed();
    if (speed == 0)
        speed = SPEED_BEFORE_MEASUREMENT;
    // The fraction is cut off: 1048576 bytes per second give 209715. A speed of 10000 gives 2000,
    // which the minimum raises to 4096.
    const unsigned long long size = static_cast<unsigned long long>(static_cast<double>(speed) * 0.2);
    return size <= MIN_BUFFER_SIZE ? MIN_BUFFER_SIZE : size;
}

} // namespace bm_transfers
