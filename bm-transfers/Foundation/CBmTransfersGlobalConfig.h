#pragma once

#include <Poco/Mutex.h>

#include <string>

namespace bm_transfers
{

template <class T>
class CSingleton;

// The transfer library's process-wide settings, filled by the application before the library starts
// and read by the library's threads wherever they need a folder, an address, the user agent or a proxy.
// m_mutex guards every field; getters hand out copies so that readers on other threads never see a
// field while it is being replaced.
class CBmTransfersGlobalConfig
{
public:
    // The one instance, made on first use; null only when it cannot be made.
    static CBmTransfersGlobalConfig* getInstance();

    ~CBmTransfersGlobalConfig();
    CBmTransfersGlobalConfig(const CBmTransfersGlobalConfig&) = delete;
    CBmTransfersGlobalConfig& operator=(const CBmTransfersGlobalConfig&) = delete;

    // The folder of the library's log and database; an empty value is stored too.
    void setAppFilesPath(const std::wstring& path);
    std::wstring getAppFilesPath() const;

    // The service's REST base URL; an empty value is ignored and the previous one stays.
    void setRestEndPointUrl(const std::string& url);
    std::string getRestEndPointUrl() const;

    // The User-Agent of the library's requests; an empty value is ignored and the previous one stays.
    void setUserAgent(const std::string& userAgent);
    std::string getUserAgent() const;

    // The CA bundle that TLS peers are verified against; empty means the system's store.
    void setCaFile(const std::string& path);
    std::string getCaFile() const;

    // The HTTPS origin of the helpdesk; an empty value is ignored and the previous one stays.
    void setHelpdeskBaseUrl(const std::string& url);
    std::string getHelpdeskBaseUrl() const;

    // Whether proxies are discovered for the library's traffic; on by default.
    void setProxyServerCheckEnabled(bool enabled);
    bool getProxyServerCheckEnabled() const;

    // Proxy credentials from the application's proxy dialog; kept in memory only, never logged.
    void setProxyCredentials(const std::string& user, const std::string& password);

    // Copies the short OS version text with its terminating zero into `buffer` when it is shorter than
    // `length`, and answers whether it did; `length` is always set to the text's length.
    bool getOsVersionString(char* buffer, int& length) const;

    // The transfer database's file name, without a folder.
    static const char* getDbFileName();
    // The library log's file name, without a folder.
    static std::string getFirstLogFileName();

    // The library log at trace level when true, debug when false; nothing when there is no log.
    void setVerboseLogging(bool verbose);

private:
    friend class CSingleton<CBmTransfersGlobalConfig>;
    CBmTransfersGlobalConfig();

    mutable Poco::FastMutex m_mutex;
    std::wstring m_appFilesPath;
    std::string m_restEndPointUrl;
    std::string m_userAgent;
    std::string m_caFile;
    std::string m_helpdeskBaseUrl;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    bool m_proxyServerCheckEnabled = true;
};

} // namespace bm_transfers
