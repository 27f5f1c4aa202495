#pragma once

#include "bm-mac/Bremmel-CEF/App/ILogger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>

#include <list>
#include <memory>

namespace Poco
{
class FormattingChannel;
class LogStream;
} // namespace Poco

namespace bremmel
{

class InMemoryLogChannel;

// The start-up logger: holds the lines logged before the application's log file is opened (the
// command-line commands), so that they can be replayed into it. It keeps error to information lines
// (its level is information); each is cached as "[DELAYED] " followed by the line as the file log
// formats it, so a replayed line carries the time it was first logged. One exists at a time (its Poco
// logger has a fixed name); it lives as long as the application object.
// m_mutex serialises statements; it is taken on the main thread only.
class InMemoryLogger : public ILogger
{
public:
    InMemoryLogger();
    ~InMemoryLogger() override;
    InMemoryLogger(const InMemoryLogger&) = delete;
    InMemoryLogger& operator=(const InMemoryLogger&) = delete;

    Poco::LogStream& getStream() override;
    void lock() override;
    void unlock() override;

    // The cached messages, oldest first.
    std::list<Poco::Message> getCachedMsgs() const;

private:
    Poco::FastMutex m_mutex;
    std::unique_ptr<Poco::LogStream> m_stream;
    Poco::AutoPtr<Poco::FormattingChannel> m_outerChannel;
    Poco::AutoPtr<Poco::FormattingChannel> m_innerChannel;
    Poco::AutoPtr<InMemoryLogChannel> m_memoryChannel;
};

} // namespace bremmel
