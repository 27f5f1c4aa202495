/*
 * Formats a streamed expression into a local string stream, with macros for three levels that
 * share one body.
 */
#pragma once

// Log statements of the page bridge, into the application's log.
#include <sstream>

// The do/while makes a use a single statement that also fits an unbraced if/else. The expression
// is pasted after <<, so chains work, and it is evaluated on every use, side effects included.
#define BRIDGE_LOG_AT(level, expr)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        std::ostringstream bridgeLogText_;                                                                             \
        bridgeLogText_ << expr;                                                                                        \
        (void)bridgeLogText_;                                                                                          \
    } while (0)

#define BRIDGE_LOG_ERROR(expr) BRIDGE_LOG_AT(error, expr)
#define BRIDGE_LOG_INFO(expr) BRIDGE_LOG_AT(information, expr)
#define BRIDGE_LOG_TRACE(expr) BRIDGE_LOG_AT(trace, expr)
