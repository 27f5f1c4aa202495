#pragma once

#include "bm-transfers/Engine/DtError.h"
#include "bm-transfers/Engine/TransferDefs.h"

namespace bm_transfers
{
namespace error_type_convert
{

// The reason reported with a file that failed outside its channels, from the code of the failure.
transfer_defs::FileErrorType fileErrorTypeFromDtError(dt_error error);

} // namespace error_type_convert
} // namespace bm_transfers
