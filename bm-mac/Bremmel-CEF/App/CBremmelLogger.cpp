#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"

#include "bm-mac/Bremmel-CEF/App/LoggerUtils.h"

#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LogStream.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>

#include <exception>

namespace bremmel
{

namespace
{
const char* const kLoggerName = "BremmelLogger";
}

CBremmelLogger* CBremmelLogger::m_instancePtr = nullptr;
bool CBremmelLogger::m_exited = false;

Poco::FastMutex& CBremmelLogger::mutex()
{
    static Poco::FastMutex* const mtx = new Poco::FastMutex;
    return *mtx;
}

CBremmelLogger* CBremmelLogger::getInstance()
{
    CBremmelLogger* logger = lockInstance();
    mutex().unlock();
    return logger;
}

CBremmelLogger* CBremmelLogger::lockInstance()
{
    mutex().lock();
    if (!m_instancePtr && !m_exited)
    {
        try
        {
            m_instancePtr = new CBremmelLogger;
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

void CBremmelLogger::unlockInstance()
{
    mutex().unlock();
}

void CBremmelLogger::deleteAtExit()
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

void CBremmelLogger::uninitialize()
{
    // Under the lock: the Poco logger is destroyed by name, which must not meet a new one being made.
    Poco::FastMutex::ScopedLock lock(mutex());
    delete m_instancePtr;
    m_instancePtr = nullptr;
}

CBremmelLogger::CBremmelLogger()
{
    m_fileChannel = new Poco::FileChannel;
    m_fileChannel->setProperty(Poco::FileChannel::PROP_ROTATION, "2 M");
    m_fileChannel->setProperty(Poco::FileChannel::PROP_PURGECOUNT, "5");
    m_fileChannel->setProperty(Poco::FileChannel::PROP_FLUSH, "true");

    m_formattingChannel = logger_utils::createBmFormattingChannel();
    m_formattingChannel->setChannel(m_fileChannel);

    m_logger = &Poco::Logger::create(kLoggerName, m_formattingChannel, Poco::Message::PRIO_INFORMATION);
    m_stream.reset(new Poco::LogStream(*m_logger, Poco::Message::PRIO_DEBUG));
}

CBremmelLogger::~CBremmelLogger()
{
    m_stream.reset();
    m_logger = nullptr;
    Poco::Logger::destroy(kLoggerName);
    m_formattingChannel = nullptr;
    m_fileChannel = nullptr;
}

void CBremmelLogger::configure(const Config& config)
{
    if (config.logFilePath.empty())
        return;
    try
    {
        // The transfer library makes this folder only when it starts, after the first lines of a run.
        Poco::File(Poco::Path(config.logFilePath).parent()).createDirectories();
    }
    catch (const std::exception&)
    {
        // The file cannot be opened then; every line tries again.
    }
    Poco::FastMutex::ScopedLock lock(mutex());
    m_fileChannel->close();
    m_fileChannel->setProperty(Poco::FileChannel::PROP_PATH, config.logFilePath);
}

void CBremmelLogger::setVerbose(bool verbose)
{
    Poco::FastMutex::ScopedLock lock(mutex());
    m_logger->setLevel(verbose ? Poco::Message::PRIO_TRACE : Poco::Message::PRIO_DEBUG);
}

Poco::LogStream& CBremmelLogger::getStream()
{
    return *m_stream;
}

void CBremmelLogger::lock()
{
    mutex().lock();
}

void CBremmelLogger::unlock()
{
    mutex().unlock();
}

bool CBremmelLogger::isEnabled(int priority) const
{
    return m_logger->is(priority);
}

} // namespace bremmel
