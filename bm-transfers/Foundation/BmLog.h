#pragma once

// Log statements of the library. Each finds the logger and holds its lock while it writes one line at
// its priority; a missing logger skips the line and nothing thrown while writing reaches the caller.
// The text is formatted only when the line would be written. Never pass a token, password, header
// value, body or a URL with its query. A line that failed (the file could not be opened) leaves the
// stream bad; the next statement clears it and tries again.
//
//   BM_LOG_INFO("Starting channel " << index);

#include "bm-transfers/Foundation/CLogger.h"

#include <Poco/LogStream.h>
#include <Poco/Message.h>

#include <exception>
#include <ostream>

#define BM_LOG_AT(method, priority, expr)                                                                     \
    do                                                                                                        \
    {                                                                                                         \
        ::bm_transfers::CLogger* bmLogger_ = ::bm_transfers::CLogger::lockInstance();                        \
        if (bmLogger_)                                                                                        \
        {                                                                                                     \
            try                                                                                               \
            {                                                                                                 \
                if (bmLogger_->isEnabled(priority))                                                           \
                {                                                                                             \
                    ::Poco::LogStream& bmStream_ = bmLogger_->getStream();                                    \
                    bmStream_.clear();                                                                        \
                    bmStream_.method() << expr << std::endl;                                                  \
                }                                                                                             \
            }                                                                                                 \
            catch (const std::exception&)                                                                     \
            {                                                                                                 \
            }                                                                                                 \
        }                                                                                                     \
        ::bm_transfers::CLogger::unlock();                                                                    \
    } while (0)

#define BM_LOG_ERROR(expr) BM_LOG_AT(error, ::Poco::Message::PRIO_ERROR, expr)
#define BM_LOG_WARNING(expr) BM_LOG_AT(warning, ::Poco::Message::PRIO_WARNING, expr)
#define BM_LOG_INFO(expr) BM_LOG_AT(information, ::Poco::Message::PRIO_INFORMATION, expr)
#define BM_LOG_DEBUG(expr) BM_LOG_AT(debug, ::Poco::Message::PRIO_DEBUG, expr)
#define BM_LOG_TRACE(expr) BM_LOG_AT(trace, ::Poco::Message::PRIO_TRACE, expr)
