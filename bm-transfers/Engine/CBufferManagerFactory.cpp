/*
 * Chooses between two buffer managers by whether a size was asked for, and turns a failed
 * construction into a null result.
 */
#include "bm-transfers/Engine/CBufferManagerFactory.h"

#include "bm-transfers/Buffers/CTRansferBufferManagerDynamic.h"
#include "bm-transfers/Buffers/CTransferBufferManagerStatic.h"
#include "bm-transfers/Foundation/BmLog.h"

#include <exception>

namespace bm_transfers
{

ITransferBufferManager* CBufferManagerFactory::createBufferManager(unsigned long long desiredBufferSize)
{
    try
    {
        if (desiredBufferSize != 0)
            return new CTransferBufferManagerStatic(desiredBufferSize);
        return new CTRansferBufferManagerDynamic();
    }
    catch (const std::exception& e)
    {
        // std::bad_alloc from new is caught here too, so callers test for null.
        BM_LOG_ERROR("Unable to create buffer manager: " << e.what());
        return nullptr;
    }
}

} // namespace bm_transfers
