#include "bm-transfers/Foundation/CLogger.h"

#include "bm-transfers/Foundation/AppFilesPath.h"

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <exception>

namespace bm_transfers
{

CLogger* CLogger::m_instancePtr = nullptr;
bool CLogger::m_exited = false;
const std::string CLogger::m_loggerName = "BmTransfersLogger";

Poco::FastMutex& CLogger::mutex()
{
    static Poco::FastMutex* const mtx = new Poco::FastMutex;
    return *mtx;
}

CLogger* CLogger::getInstance()
{
    CLogger* logger = lockInstance();
    mutex().unlock();
    return logger;
}

CLogger* CLogger::lockInstance()
{
    mutex().lock();
    if (m_instancePtr || m_exited)
        return m_instancePtr;
    mutex().unlock();

    // The path comes from the global configuration, whose lock another thread may hold while it
    // waits to log: read it before the logger's lock is taken again.
    std::string path;
    try
    {
        getLogFilePath(path);
    }
    catch (const std::exception&)
    {
        path = getLogFileName();
    }

    mutex().lock();
    if (!m_instancePtr && !m_exited)
    {
        try
        {
            m_instancePtr = new CLogger(path);
        }
        catch (const std::exception&)
        {
            // No log then; statements skip themselves.
        }
        if (m_instancePtr)
            deleteAtExit();
    }
    return m_instancePtr;
}

void CLogger::deleteAtExit()
{
    // Poco tears its logger registry down at exit, and it may have set that up only when the first
    // logger was made. Registered after it, this guard runs before it and deletes the logger while
    // the registry is still there.
    struct ExitGuard
    {
        ~ExitGuard()
        {
            Poco::FastMutex::ScopedLock lock(mutex());
            delete m_instancePtr;
            m_instancePtr = nullptr;
            m_exited = true;
        }
    };
    static ExitGuard guard;
}

void CLogger::uninitialize()
{
    // Under the lock: the Poco logger is destroyed by name, which must not meet a new one being made.
    Poco::FastMutex::ScopedLock lock(mutex());
    delete m_instancePtr;
    m_instancePtr = nullptr;
}

void CLogger::lock()
{
    mutex().lock();
}

void CLogger::unlock()
{
    mutex().unlock();
}

CLogger::CLogger(const std::string& path)
{
    m_fileChannel = new Poco::FileChannel(path);
    m_fileChannel->setProperty(Poco::FileChannel::PROP_ROTATION, "2 M");
    m_fileChannel->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "5");
    m_fileChannel->setProperty(Poco::FileChannel::PROP_FLUSH, "true");

    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t"));
    formatter->setProperty(Poco::PatternFormatter::PROP_TIMES, "local");
    m_formattingChannel = new Poco::FormattingChannel(formatter);
    m_formattingChannel->setChannel(m_fileChannel);

    m_logger = &Poco::Logger::create(m_loggerName, m_formattingChannel, Poco::Message::PRIO_INFORMATION);
    m_logStream.reset(new Poco::LogStream(*m_logger, Poco::Message::PRIO_DEBUG));
}

CLogger::~CLogger()
{
    m_logStream.reset();
    m_logger = nullptr;
    Poco::Logger::destroy(m_loggerName);
    m_formattingChannel = nullptr;
    m_fileChannel = nullptr;
}

Poco::LogStream& CLogger::getStream()
{
    return *m_logStream;
}

bool CLogger::isEnabled(int priority) const
{
    return m_logger && m_logger->is(priority);
}

void CLogger::setVerbose(bool verbose)
{
    Poco::FastMutex::ScopedLock lock(mutex());
    setVerboseNoLock(verbose);
}

void CLogger::setVerboseNoLock(bool verbose)
{
    if (m_logger)
        m_logger->setLevel(verbose ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_DEBUG);
}

void CLogger::getLogFilePath(std::string& path)
{
    std::string folder;
    getAppFilesPathHelper(folder);
    path = folder.empty() ? getLogFileName() : folder + "/" + getLogFileName();
}

std::string CLogger::getLogFileName()
{
    return "bm_transfers.log";
}

} // namespace bm_transfers
