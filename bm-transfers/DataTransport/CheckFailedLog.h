#pragma once

// The library's line for a step that failed with a dt_error, logged at error level with the source
// file, function and line of the check.
//
//   if (result != DT_SUCCESS) { BM_LOG_CHECK_FAILED("doUpload", result); return result; }

#include "bm-transfers/Foundation/BmLog.h"

#define BM_LOG_CHECK_FAILED(function, code)                                                                   \
    BM_LOG_ERROR("Error check failed in file: " << __FILE__ << ", function: " << (function)                  \
                                                 << ", line: " << __LINE__ << ". Error code: "               \
                                                 << static_cast<unsigned long>(code))
