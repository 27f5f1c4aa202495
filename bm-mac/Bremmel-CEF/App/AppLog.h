#pragma once

// Log statements of the application. Each finds the logger and holds its lock while it writes one
// line at its priority; a missing logger skips the line and nothing thrown while writing reaches the
// caller. A line the file could not take leaves the stream bad; the next statement clears it and
// tries again. Never pass a token, password, header value, body or a URL with its query (log
// bm_transfers::curl_helper::urlForLog(url) instead).
//
//   BM_APP_LOG_INFO("Opening folder " << path);
//   BM_APP_LOG_WITH(startupLogger, warning, "Unknown option " << name);   // an ILogger* handed in

#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"

#include <Poco/LogStream.h>
#include <Poco/Message.h>

#include <exception>
#include <ostream>

#define BM_APP_LOG_AT(method, priority, expr)                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        ::bremmel::CBremmelLogger* bmAppLogger_ = ::bremmel::CBremmelLogger::lockInstance();                           \
        if (bmAppLogger_)                                                                                              \
        {                                                                                                              \
            try                                                                                                        \
            {                                                                                                          \
                if (bmAppLogger_->isEnabled(priority))                                                                 \
                {                                                                                                      \
                    ::Poco::LogStream& bmAppStream_ = bmAppLogger_->getStream();                                       \
                    bmAppStream_.clear();                                                                              \
                    bmAppStream_.method() << expr << std::endl;                                                        \
                }                                                                                                      \
            }                                                                                                          \
            catch (const std::exception&)                                                                              \
            {}                                                                                                         \
        }                                                                                                              \
        ::bremmel::CBremmelLogger::unlockInstance();                                                                   \
    } while (0)

#define BM_APP_LOG_ERROR(expr) BM_APP_LOG_AT(error, ::Poco::Message::PRIO_ERROR, expr)
#define BM_APP_LOG_WARNING(expr) BM_APP_LOG_AT(warning, ::Poco::Message::PRIO_WARNING, expr)
#define BM_APP_LOG_INFO(expr) BM_APP_LOG_AT(information, ::Poco::Message::PRIO_INFORMATION, expr)
#define BM_APP_LOG_DEBUG(expr) BM_APP_LOG_AT(debug, ::Poco::Message::PRIO_DEBUG, expr)
#define BM_APP_LOG_TRACE(expr) BM_APP_LOG_AT(trace, ::Poco::Message::PRIO_TRACE, expr)

// One line into a logger handed in (an ::bremmel::ILogger*, such as the start-up logger); a null
// logger skips the line. `method` is the stream's level selector: error, warning, information, debug
// or trace.
#define BM_APP_LOG_WITH(logger, method, expr)                                                                          \
    do                                                                                                                 \
    {                                                                                                                  \
        ::bremmel::ILogger* bmAppWith_ = (logger);                                                                     \
        if (bmAppWith_)                                                                                                \
        {                                                                                                              \
            bmAppWith_->lock();                                                                                        \
            try                                                                                                        \
            {                                                                                                          \
                ::Poco::LogStream& bmAppStream_ = bmAppWith_->getStream();                                             \
                bmAppStream_.clear();                                                                                  \
                bmAppStream_.method() << expr << std::endl;                                                            \
            }                                                                                                          \
            catch (const std::exception&)                                                                              \
            {}                                                                                                         \
            bmAppWith_->unlock();                                                                                      \
        }                                                                                                              \
    } while (0)
