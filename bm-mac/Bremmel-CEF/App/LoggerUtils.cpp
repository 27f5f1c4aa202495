/*
 * Sets up the log line format and moves early messages into the real log. The replay works on its
 * own list of the cached messages, so the source is finished with before the target is first
 * locked.
 */
#include "bm-mac/Bremmel-CEF/App/LoggerUtils.h"

#include "bm-mac/Bremmel-CEF/App/ILogger.h"
#include "bm-mac/Bremmel-CEF/App/InMemoryLogger.h"

#include <Poco/FormattingChannel.h>
#include <Poco/LogStream.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <exception>

namespace bremmel
{
namespace logger_utils
{

Poco::FormattingChannel* createBmFormattingChannel()
{
    // The channel takes its own reference to the formatter, which therefore outlives this pointer.
    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t"));
    // Without this the formatter writes UTC.
    formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
    return new Poco::FormattingChannel(formatter);
}

void replayDelayedMessages(InMemoryLogger& source, ILogger& target)
{
    const std::list<Poco::Message> messages = source.getCachedMsgs();
    for (const Poco::Message& message : messages)
    {
        const Poco::Message::Priority priority = message.getPriority();
        if (priority != Poco::Message::PRIO_ERROR && priority != Poco::Message::PRIO_WARNING &&
            priority != Poco::Message::PRIO_INFORMATION)
            continue;
        target.lock();
        try
        {
            Poco::LogStream& stream = target.getStream();
            // An earlier failed write leaves the stream in an error state in which it would
            // swallow this line too.
            stream.clear();
            stream.priority(priority) << message.getText() << std::endl;
        }
        catch (const std::exception&)
        {
            // A line the file cannot take is lost; the next one tries again.
        }
        target.unlock();
    }
}

} // namespace logger_utils
} // namespace bremmel
