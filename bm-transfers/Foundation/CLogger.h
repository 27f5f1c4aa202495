#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace Poco
{
class FileChannel;
class FormattingChannel;
class LogStream;
class Logger;
} // namespace Poco

namespace bm_transfers
{

// The library's one rotating log, "bm_transfers.log" in the application files folder. Statements go
// through the BM_LOG_* macros of BmLog.h, which find the instance and write one line under its lock.
// mutex() guards the instance pointer, the exit flag, every write and the level; it is a leaf lock:
// nothing is locked while it is held, which is why the log path (read from the global configuration)
// is built before it is taken. The last logger is deleted at process exit before Poco's own logging
// goes; statements after that are skipped.
class CLogger
{
public:
    // The instance, created on first use (null only when it cannot be created).
    static CLogger* getInstance();
    // As getInstance(), but returns with mutex() held, so that no other thread can delete the logger
    // while the caller writes; the caller calls unlock() whatever the answer.
    static CLogger* lockInstance();
    // Deletes the instance; the next statement creates a new one at the initial level.
    static void uninitialize();

    static void lock();
    static void unlock();

    // The stream that statements write to; use it with the lock held.
    Poco::LogStream& getStream();
    // Whether a line of this priority would be written; call with the lock held.
    bool isEnabled(int priority) const;

    // Trace level when true, debug when false. Takes the lock: never call it with the lock held.
    void setVerbose(bool verbose);
    void setVerboseNoLock(bool verbose);

    static void getLogFilePath(std::string& path);
    static std::string getLogFileName();

    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

private:
    explicit CLogger(const std::string& path);
    static void deleteAtExit();

    // Made on first use and never destroyed: threads may log while the process exits, also after
    // the statics of this library have gone.
    static Poco::FastMutex& mutex();
    static CLogger* m_instancePtr;
    static bool m_exited;
    static const std::string m_loggerName;

    Poco::AutoPtr<Poco::FileChannel> m_fileChannel;
    std::unique_ptr<Poco::LogStream> m_logStream;
    Poco::AutoPtr<Poco::FormattingChannel> m_formattingChannel;
    Poco::Logger* m_logger = nullptr;
};

} // namespace bm_transfers
