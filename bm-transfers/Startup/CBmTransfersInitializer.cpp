#include "bm-transfers/Startup/CBmTransfersInitializer.h"

#include "Porting/PortingLib.h"
#include "Porting/ProxyConfig.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Startup/CCryptoEngineInitializer.h"
#include "bm-transfers/Startup/CSleepNotifierProxy.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CStoreSecretSealer.h"

#include <exception>
#include <thread>

namespace bm_transfers
{

namespace
{

// The proxy warm-up thread. It is joined by unitialize(), or at process exit before the
// configuration it uses goes (this holder is made after it, so it is destroyed first).
class CProxyWarmUp
{
public:
    ~CProxyWarmUp() { join(); }

    void start()
    {
        join();
        m_thread = std::thread(&CProxyWarmUp::run);
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static void run()
    {
        BM_LOG_TRACE("Initializing proxy config");
        try
        {
            // Only fills the proxy cache, so that the first connection does not wait for discovery.
            if (CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance())
            {
                ProxyConfig proxy;
                config->getProxyConfig(proxy);
            }
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Exception when initializing proxy config: " << e.what());
        }
        BM_LOG_TRACE("Done initializing proxy config");
    }

    std::thread m_thread;
};

CProxyWarmUp& proxyWarmUp()
{
    static CProxyWarmUp warmUp;
    return warmUp;
}

bool storeIsOpen()
{
    CDatabase* db = CDatabase::getInstance();
    return db && db->getGroupsInfo() && db->getFilesInfo() && db->getChannelsInfo() && db->getDownloadChannelsInfo() &&
           db->getDownloadGroupsInfo() && db->getDownloadFilesInfo();
}

// Says at start what the secret store's key means for the stored credentials, so that a missing,
// refused or replaced key is not only seen later as rows with empty tokens.
void checkSealingKey(CDatabase& db)
{
    std::string problem;
    switch (CStoreSecretSealer::instance().prepareKey(problem))
    {
    case CStoreSecretSealer::KeyState::Unavailable:
        BM_LOG_ERROR("The key that seals stored credentials cannot be read or created: "
                     << problem << "; stored credentials cannot be opened and new ones are not stored");
        break;
    case CStoreSecretSealer::KeyState::Created:
        BM_LOG_INFO("Created the key that seals stored credentials");
        break;
    case CStoreSecretSealer::KeyState::Read:
        break;
    }
    db.checkStoredSecrets();
}

bool logIsVerbose()
{
    CLogger* logger = CLogger::lockInstance();
    const bool verbose = logger && logger->isEnabled(Poco::Message::PRIO_TRACE);
    CLogger::unlock();
    return verbose;
}

} // namespace

bool CBmTransfersInitializer::initialize()
{
    BM_LOG_INFO("Initializing bm-transfers");
    if (!porting_init())
        return false;

    BM_LOG_TRACE("Initializing database");
    CDatabase::initialize();
    const bool storeOpen = storeIsOpen();
    if (!storeOpen)
        BM_LOG_ERROR("Transfer database could not be opened; transfers will not be resumed");

    BM_LOG_TRACE("Initializing crypto engine");
    if (CCryptoEngineInitializer* crypto = CSingleton<CCryptoEngineInitializer>::getInstance())
        crypto->initialize();
    if (storeOpen)
        checkSealingKey(*CDatabase::getInstance());

    BM_LOG_TRACE("Starting proxy config init thread");
    try
    {
        proxyWarmUp().start();
    }
    catch (const std::exception& e)
    {
        // No warm-up then; the first connection discovers the proxy itself.
        BM_LOG_ERROR("Exception when starting proxy config init thread: " << e.what());
    }

    BM_LOG_TRACE("Initializing curl");
    CCurlInitializer* curl = CSingleton<CCurlInitializer>::getInstance();
    const bool curlReady = curl && curl->initialize();
    return curlReady && storeOpen;
}

void CBmTransfersInitializer::unitialize()
{
    BM_LOG_INFO("Unitializing bm-transfers");
    // Nothing the warm-up uses may go while it runs.
    proxyWarmUp().join();

    CDatabase::uninitialize();
    BM_LOG_TRACE("Uninitialized DB");

    CSingleton<CSleepNotifierProxy>::uninitialize();
    BM_LOG_TRACE("Sleep notifier uninitialized");

    // The next line makes a new log on the same file; it keeps the level the old one had.
    const bool verbose = logIsVerbose();
    CLogger::uninitialize();
    if (verbose)
    {
        if (CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance())
            config->setVerboseLogging(true);
    }
    BM_LOG_TRACE("Logger uninitialized");

    porting_uninit();
    BM_LOG_TRACE("Porting layer uninitialized");
}

} // namespace bm_transfers
