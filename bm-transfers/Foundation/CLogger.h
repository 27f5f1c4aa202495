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
// through the BM_LOG_* macros of BmLog.h, which take the instance, lock it, write one line and unlock.
// m_mtx guards creation and deletion of the instance and every write; it is a leaf lock.
class CLogger
{
public:
    // The instance, created on first use (null only when memory is short).
    static CLogger* getInstance();
    // Deletes the instance; the next statement creates a new one at the initial level.
    static void uninitialize();

    static void lock();
    static void unlock();

    Poco::LogStream& getStream();
    // Whether a line of this priority would be written; call with the lock held.
    bool isEnabled(int priority) const;

    // Trace level when true, debug when false.
    void setVerbose(bool verbose);

    static void getLogFilePath(std::string& path);
    static std::string getLogFileName();

    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

private:
    CLogger();

    static Poco::FastMutex m_mtx;
    static std::unique_ptr<CLogger> m_instancePtr;
    static const std::string m_loggerName;

    Poco::AutoPtr<Poco::FileChannel> m_fileChannel;
    std::unique_ptr<Poco::LogStream> m_logStream;
    Poco::AutoPtr<Poco::FormattingChannel> m_formattingChannel;
    Poco::Logger* m_logger = nullptr;
};

} // namespace bm_transfers
