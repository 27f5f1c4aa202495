/*
 * Hands the message to std::runtime_error, which keeps it for what().
 */
#include "bm-transfers/Store/CDbException.h"

namespace bm_transfers
{

CDbException::CDbException(const std::string& message) : std::runtime_error(message) {}

CDbException::~CDbException() = default;

} // namespace bm_transfers
