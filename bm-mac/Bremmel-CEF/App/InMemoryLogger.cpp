/*
 * Builds a chain in which a line written to the stream passes the logger, then two formatting
 * channels, and ends in the memory channel. getCachedMsgs() reads from that last link, so it
 * returns text that is already formatted.
 */
#include "bm-mac/Bremmel-CEF/App/InMemoryLogger.h"

#include "bm-mac/Bremmel-CEF/App/InMemoryLogChannel.h"
#include "bm-mac/Bremmel-CEF/App/LoggerUtils.h"

#include <Poco/FormattingChannel.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

namespace bremmel
{

namespace
{
const char* const kLoggerName = "BMDelayedLogger";
}

InMemoryLogger::InMemoryLogger()
{
    m_memoryChannel = new InMemoryLogChannel;
    m_outerChannel = logger_utils::createBmFormattingChannel();
    Poco::AutoPtr<Poco::PatternFormatter> delayed(new Poco::PatternFormatter("[DELAYED] %t"));
    m_innerChannel = new Poco::FormattingChannel(delayed);
    m_innerChannel->setChannel(m_memoryChannel);
    // The outer channel formats first and its result becomes the %t of the inner pattern, which
    // puts the prefix ahead of the whole line.
    m_outerChannel->setChannel(m_innerChannel);

    Poco::Logger& logger = Poco::Logger::create(kLoggerName, m_outerChannel, Poco::Message::PRIO_INFORMATION);
    m_stream.reset(new Poco::LogStream(logger, Poco::Message::PRIO_DEBUG));
}

InMemoryLogger::~InMemoryLogger()
{
    // The stream refers to the logger, so it must go before the logger is destroyed by name.
    m_stream.reset();
    Poco::Logger::destroy(kLoggerName);
    m_outerChannel = nullptr;
    m_innerChannel = nullptr;
    m_memoryChannel = nullptr;
}

Poco::LogStream& InMemoryLogger::getStream()
{
    return *m_stream;
}

void InMemoryLogger::lock()
{
    m_mutex.lock();
}

void InMemoryLogger::unlock()
{
    m_mutex.unlock();
}

std::list<Poco::Message> InMemoryLogger::getCachedMsgs() const
{
    return m_memoryChannel->list();
}

} // namespace bremmel
