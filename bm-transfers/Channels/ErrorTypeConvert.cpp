/*
 * Maps the codes of a failed file to the reason reported with it.
 */
#include "bm-transfers/Channels/ErrorTypeConvert.h"

namespace bm_transfers
{
namespace error_type_convert
{

transfer_defs::FileErrorType fileErrorTypeFromDtError(dt_error error)
{
    switch (error)
    {
    case DT_ERR_LOCAL_FILE:
        return transfer_defs::FILE_ERROR_LOCAL_FILE;
    case DT_ERR_FILE_CHANGED:
        return transfer_defs::FILE_ERROR_FILE_CHANGED;
    case DT_ERR_HTTP_REFUSED:
        return transfer_defs::FILE_ERROR_SERVICE_REJECTED;
    case DT_ERR_UNEXPECTED_INTERIM:
        return transfer_defs::FILE_ERROR_CONNECTION;
    case DT_ERR_SOCKET:
        return transfer_defs::FILE_ERROR_TRANSFER_FAILED;
    // Other codes, such as DT_ERR_FAILED, have no reason of their own and also give
    // FILE_ERROR_NONE, so that value alone doesn't mean success.
    default:
        return transfer_defs::FILE_ERROR_NONE;
    }
}

} // namespace error_type_convert
} // namespace bm_transfers
