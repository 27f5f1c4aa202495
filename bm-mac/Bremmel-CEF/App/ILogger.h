#pragma once

namespace Poco
{
class LogStream;
}

namespace bremmel
{

// What a log statement needs of a logger: its lock and the stream the line is written to. The file
// log and the start-up logger that holds lines until the file log exists both answer it, so code that
// runs before and after the log file is opened takes whichever it is handed.
class ILogger
{
public:
    virtual ~ILogger() = default;

    // The stream of the logger; use it between lock() and unlock().
    virtual Poco::LogStream& getStream() = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

} // namespace bremmel
