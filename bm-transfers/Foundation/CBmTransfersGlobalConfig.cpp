#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Foundation/CUserAgentGenerator.h"
#include "bm-transfers/Foundation/CVersionInfo.h"

#include <cstring>

namespace bm_transfers
{

namespace
{
const char* const kDefaultRestEndPointUrl = "https://api.bremmel.com";
const char* const kDefaultHelpdeskBaseUrl = "https://bremmel.zendesk.com";
const char* const kDbFileName = "bm_transfers_v9.db";
} // namespace

CBmTransfersGlobalConfig* CBmTransfersGlobalConfig::getInstance()
{
    return CSingleton<CBmTransfersGlobalConfig>::getInstance();
}

CBmTransfersGlobalConfig::CBmTransfersGlobalConfig()
    : m_restEndPointUrl(kDefaultRestEndPointUrl), m_helpdeskBaseUrl(kDefaultHelpdeskBaseUrl)
{
    CUserAgentGenerator::generate(m_userAgent);
}

CBmTransfersGlobalConfig::~CBmTransfersGlobalConfig() = default;

void CBmTransfersGlobalConfig::setAppFilesPath(const std::wstring& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_appFilesPath = path;
}

std::wstring CBmTransfersGlobalConfig::getAppFilesPath() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_appFilesPath;
}

void CBmTransfersGlobalConfig::setRestEndPointUrl(const std::string& url)
{
    if (url.empty())
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_restEndPointUrl = url;
}

std::string CBmTransfersGlobalConfig::getRestEndPointUrl() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_restEndPointUrl;
}

void CBmTransfersGlobalConfig::setUserAgent(const std::string& userAgent)
{
    if (userAgent.empty())
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_userAgent = userAgent;
}

std::string CBmTransfersGlobalConfig::getUserAgent() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_userAgent;
}

void CBmTransfersGlobalConfig::setCaFile(const std::string& path)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_caFile = path;
}

std::string CBmTransfersGlobalConfig::getCaFile() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_caFile;
}

void CBmTransfersGlobalConfig::setHelpdeskBaseUrl(const std::string& url)
{
    if (url.empty())
        return;
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_helpdeskBaseUrl = url;
}

std::string CBmTransfersGlobalConfig::getHelpdeskBaseUrl() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_helpdeskBaseUrl;
}

void CBmTransfersGlobalConfig::setProxyServerCheckEnabled(bool enabled)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_proxyServerCheckEnabled = enabled;
}

bool CBmTransfersGlobalConfig::getProxyServerCheckEnabled() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_proxyServerCheckEnabled;
}

void CBmTransfersGlobalConfig::setProxyCredentials(const std::string& user, const std::string& password)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_proxyUser = user;
    m_proxyPassword = password;
}

bool CBmTransfersGlobalConfig::getOsVersionString(char* buffer, int& length) const
{
    std::string text;
    if (const CVersionInfo* info = CVersionInfo::getInstance())
        info->getOsVersionShort(text);
    const int available = length;
    length = static_cast<int>(text.size());
    if (!buffer || available <= 0 || text.size() >= static_cast<size_t>(available))
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

const char* CBmTransfersGlobalConfig::getDbFileName()
{
    return kDbFileName;
}

std::string CBmTransfersGlobalConfig::getFirstLogFileName()
{
    return CLogger::getLogFileName();
}

void CBmTransfersGlobalConfig::setVerboseLogging(bool verbose)
{
    // Found and changed under the log's lock, so that a shutdown on another thread cannot delete it between.
    if (CLogger* logger = CLogger::lockInstance())
        logger->setVerboseNoLock(verbose);
    CLogger::unlock();
}

} // namespace bm_transfers
