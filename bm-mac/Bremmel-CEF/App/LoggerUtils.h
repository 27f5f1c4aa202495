#pragma once

namespace Poco
{
class FormattingChannel;
}

namespace bremmel
{

class ILogger;
class InMemoryLogger;

namespace logger_utils
{

// A new formatting channel in the application's line format, local time:
// "[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t". It has no target yet; the caller owns it (one reference)
// and attaches the channel it writes into.
Poco::FormattingChannel* createBmFormattingChannel();

// Writes the error, warning and information lines the start-up logger holds into `target`, each at
// its own level and with its cached text ("[DELAYED] " and the earlier formatted line), in the order
// they were logged. Lines of any other level are dropped. Takes each logger's lock in turn, never
// both at once.
void replayDelayedMessages(InMemoryLogger& source, ILogger& target);

} // namespace logger_utils
} // namespace bremmel
