/*
 * Builds the fixed texts of the two exceptions a buffer manager throws; the parameter error also
 * carries the value and the function name, so the log line alone identifies the bad call.
 */
#include "bm-transfers/Buffers/ITransferBufferManager.h"

namespace bm_transfers
{

ITransferBufferManager::CInsufficientMemoryException::CInsufficientMemoryException()
    : std::runtime_error("Unable to allocate memory from memory pool, all memory is used up")
{}

ITransferBufferManager::CInvalidParamException::CInvalidParamException(const std::string& function,
                                                                       const std::string& param, long long value)
    : std::runtime_error("Invalid param " + param + ": " + std::to_string(value) + " passed to function " + function)
{}

} // namespace bm_transfers
