#pragma once

#include <Poco/Mutex.h>

#include <memory>
#include <string>

namespace bm_transfers
{

template <class T>
class CSingleton;
class CProxyConfigurationRetriever;
struct ProxyConfig;

// The transfer library's process-wide settings, filled by the application before the library starts
// and read by the library's threads wherever they need a folder, an address, the user agent or a proxy.
//
// Locks, in the order they are taken: m_proxyMutex serialises proxy lookups and guards the retriever
// (with its cache) and m_credentialsSeen; it is held through a discovery, which may be slow. m_mutex
// guards every other field and is held only to copy or assign one, so setters on the main thread never
// wait for a discovery. Getters hand out copies. The log's lock comes after both.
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
    // The next lookup discovers again, so that connections use them at once.
    void setProxyCredentials(const std::string& user, const std::string& password);

    // Whether the library's traffic goes through a proxy; fills `config` with it. The stored proxy
    // credentials go into a record whose user name is empty; credentials in the discovered proxy's
    // address take precedence over both. Answers false without discovery when the check is off.
    bool getProxyConfig(ProxyConfig& config);

    // Puts `retriever` in place of the one the first lookup would make (tests script the discoverer).
    void setProxyConfigurationRetriever(std::unique_ptr<CProxyConfigurationRetriever> retriever);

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

    Poco::FastMutex m_proxyMutex;
    std::unique_ptr<CProxyConfigurationRetriever> m_retriever;
    unsigned m_credentialsSeen = 0;

    mutable Poco::FastMutex m_mutex;
    std::wstring m_appFilesPath;
    std::string m_restEndPointUrl;
    std::string m_userAgent;
    std::string m_caFile;
    std::string m_helpdeskBaseUrl;
    std::string m_proxyUser;
    std::string m_proxyPassword;
    unsigned m_credentialsVersion = 0;
    bool m_proxyServerCheckEnabled = true;
};

} // namespace bm_transfers
