#pragma once

#include "bm-mac/Bremmel-CEF/App/ILogger.h"

#include <Poco/AutoPtr.h>

#include <memory>
#include <string>

namespace Poco
{
class FastMutex;
class FileChannel;
class FormattingChannel;
class LogStream;
class Logger;
} // namespace Poco

namespace bremmel
{

// The application's rotating log, "bm_app.log" in the application files folder: 2 MB a file, five
// archives, every line flushed. Statements go through the BM_APP_LOG_* macros of AppLog.h, which find
// the instance and write one line under its lock. The level starts at information.
//
// mutex() guards the instance pointer, the exit flag, the channel's path, the level and every
// statement; it is a leaf lock: nothing else is locked while it is held. It is made on first use and
// never destroyed, so a thread that logs while the process exits finds it still there; the last
// instance is deleted at exit before Poco's logging goes, and statements after that are skipped.
class CBremmelLogger : public ILogger
{
public:
    struct Config
    {
        std::string logFilePath;
    };

    // The instance, created on first use; null only when it cannot be created.
    static CBremmelLogger* getInstance();
    // As getInstance(), but returns with the lock held, so that no other thread can delete the
    // logger while the caller writes; the caller calls unlockInstance() whatever the answer.
    static CBremmelLogger* lockInstance();
    static void unlockInstance();
    // Deletes the instance; the next getInstance() makes a new one with no file path.
    static void uninitialize();

    // Points the log at a file, creating its folder with any missing parents, so that the first line
    // of a first run is kept. An empty path changes nothing. Takes the lock.
    void configure(const Config& config);
    // Trace level when true, debug when false. Takes the lock.
    void setVerbose(bool verbose);

    Poco::LogStream& getStream() override;
    // The process-wide lock of every statement, as lockInstance() takes it.
    void lock() override;
    void unlock() override;

    // Whether a line of this priority would be written; call with the lock held.
    bool isEnabled(int priority) const;

    ~CBremmelLogger() override;
    CBremmelLogger(const CBremmelLogger&) = delete;
    CBremmelLogger& operator=(const CBremmelLogger&) = delete;

private:
    CBremmelLogger();
    static void deleteAtExit();
    static Poco::FastMutex& mutex();

    static CBremmelLogger* m_instancePtr;
    static bool m_exited;

    Poco::AutoPtr<Poco::FileChannel> m_fileChannel;
    Poco::AutoPtr<Poco::FormattingChannel> m_formattingChannel;
    std::unique_ptr<Poco::LogStream> m_stream;
    Poco::Logger* m_logger = nullptr;
};

} // namespace bremmel
