/*
 * Builds the exception texts; the base constructor adds the prefix for derived classes too.
 */
#include "bm-transfers/Foundation/CBmTransfersException.h"

namespace bm_transfers
{

CBmTransfersException::CBmTransfersException(const std::string& message)
    : std::runtime_error("bm-transfers exception: " + message)
{
}

// For "f" and "p", what() gives "bm-transfers exception: Invalid argument in function: f, param:
// p".
CInvalidParamException::CInvalidParamException(const std::string& function, const std::string& param)
    : CBmTransfersException("Invalid argument in function: " + function + ", param: " + param)
{
}

} // namespace bm_transfers
