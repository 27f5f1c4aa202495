/*
 * Stores the library's settings and runs proxy lookups with them. Plain setters and getters copy
 * one field under m_mutex, while getProxyConfig() takes a snapshot of several fields under it and
 * then looks the proxy up with only m_proxyMutex held. New credentials reach that lookup through a
 * version number, which the setter raises and the lookup compares with the last one it saw. The
 * constructor supplies default addresses and a generated user agent, so the matching setters are
 * needed only to replace them.
 */
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

#include "Porting/ProxyConfig.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CProxyConfigurationRetriever.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Foundation/CUserAgentGenerator.h"
#include "bm-transfers/Foundation/CVersionInfo.h"

#include <Poco/URI.h>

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

// Runs while CSingleton holds its own mutex, so nothing called from here may ask for this class's
// instance again.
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
    // getProxyConfig() builds its target from this value, so an empty address must not replace a
    // usable one.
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
    // Raised even when the same credentials are given again. From 0 it goes to 1, the next lookup
    // sees 1 against m_credentialsSeen 0 and forgets its cache, and the one after finds 1 on both
    // sides.
    ++m_credentialsVersion;
}

bool CBmTransfersGlobalConfig::getProxyConfig(ProxyConfig& config)
{
    Poco::FastMutex::ScopedLock proxyLock(m_proxyMutex);
    // Also true after setProxyConfigurationRetriever() was given null: the platform's discoverer
    // then comes back.
    if (!m_retriever)
        m_retriever.reset(new CProxyConfigurationRetriever());

    std::string restEndPointUrl;
    std::string user;
    std::string password;
    bool checkEnabled = true;
    unsigned credentialsVersion = 0;
    {
        // One locked copy keeps user, password and version consistent with each other, and the
        // block's end frees the setters before discovery starts.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        restEndPointUrl = m_restEndPointUrl;
        user = m_proxyUser;
        password = m_proxyPassword;
        checkEnabled = m_proxyServerCheckEnabled;
        credentialsVersion = m_credentialsVersion;
    }

    // A cached answer carries the credentials of its time; new ones must not wait for it to go stale.
    if (credentialsVersion != m_credentialsSeen)
    {
        m_retriever->forgetCachedAnswer();
        m_credentialsSeen = credentialsVersion;
    }

    // Done before the lookup, because discovery works on the same record and may replace these
    // values. It also happens when the check is off and the answer is false.
    if (config.userName.empty() && !user.empty())
    {
        config.userName = user;
        config.password = password;
    }

    BM_LOG_INFO("Got request for proxy settings, proxy autoconfig enabled: " << (checkEnabled ? "1" : "0"));
    if (!checkEnabled)
        return false;
    return m_retriever->retrieve(Poco::URI(restEndPointUrl), config);
}

void CBmTransfersGlobalConfig::setProxyConfigurationRetriever(std::unique_ptr<CProxyConfigurationRetriever> retriever)
{
    Poco::FastMutex::ScopedLock proxyLock(m_proxyMutex);
    // The old retriever's cache goes with it, so the next lookup cannot return an answer of the
    // previous discoverer.
    m_retriever = std::move(retriever);
}

bool CBmTransfersGlobalConfig::getOsVersionString(char* buffer, int& length) const
{
    std::string text;
    // Without version information the text stays empty, which still fits any buffer of at least
    // one character.
    if (const CVersionInfo* info = CVersionInfo::getInstance())
        info->getOsVersionShort(text);
    const int available = length;
    length = static_cast<int>(text.size());
    // The terminating zero needs room too: a text of 4 characters fails with a length of 4 and
    // fits with 5. After a failure the caller can allocate the reported length plus one.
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
