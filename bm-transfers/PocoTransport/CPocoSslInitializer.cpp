#include "bm-transfers/PocoTransport/CPocoSslInitializer.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/KeyConsoleHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/Net.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>

#include <mutex>

namespace bm_transfers
{

const char* const CPocoSslInitializer::CIPHER_LIST = "DEFAULT:!aNULL:!eNULL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

CPocoSslInitializer::CInvalidCertificateHandler::CInvalidCertificateHandler()
    : Poco::Net::InvalidCertificateHandler(false)
{
}

void CPocoSslInitializer::CInvalidCertificateHandler::onInvalidCertificate(const void*,
                                                                          Poco::Net::VerificationErrorArgs& errorCert)
{
    BM_LOG_ERROR("Server certificate refused: " << errorCert.errorMessage());
    errorCert.setIgnoreError(false);
}

namespace
{

// Guards the context of the live initializer.
std::mutex contextMutex;
Poco::AutoPtr<Poco::Net::Context> liveContext;

std::string configuredCaFile()
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    return config ? config->getCaFile() : std::string();
}

} // namespace

CPocoSslInitializer::CPocoSslInitializer()
    : CPocoSslInitializer(configuredCaFile())
{
}

CPocoSslInitializer::CPocoSslInitializer(const std::string& caLocation)
{
    Poco::Net::initializeNetwork();
    Poco::Net::initializeSSL();
    // No private key is loaded, so the passphrase handler is never asked.
    m_passphraseHandler = new Poco::Net::KeyConsoleHandler(false);
    m_certificateHandler = new CInvalidCertificateHandler();
    // Strict: for a client it verifies as relaxed does, but Poco then checks the host name for every
    // host, local names included. The host name check itself is switched on explicitly.
    m_context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, caLocation, Poco::Net::Context::VERIFY_STRICT,
                                       9, true, CIPHER_LIST);
    m_context->enableExtendedCertificateVerification(true);
    Poco::Net::SSLManager::instance().initializeClient(m_passphraseHandler, m_certificateHandler, m_context);
    std::lock_guard<std::mutex> lock(contextMutex);
    liveContext = m_context;
}

Poco::AutoPtr<Poco::Net::Context> CPocoSslInitializer::clientContext()
{
    std::lock_guard<std::mutex> lock(contextMutex);
    return liveContext;
}

CPocoSslInitializer::~CPocoSslInitializer()
{
    {
        std::lock_guard<std::mutex> lock(contextMutex);
        if (liveContext.get() == m_context.get())
            liveContext = nullptr;
    }
    Poco::Net::uninitializeSSL();
    Poco::Net::uninitializeNetwork();
    m_context = nullptr;
    m_certificateHandler = nullptr;
    m_passphraseHandler = nullptr;
}

} // namespace bm_transfers
