#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/SharedPtr.h>

#include <string>

namespace Poco
{
namespace Net
{
class Context;
class PrivateKeyPassphraseHandler;
} // namespace Net
} // namespace Poco

namespace bm_transfers
{

// Sets up Poco's network and TLS layers for the HTTPS client sessions of CRestApiCallBasePoco and
// tears them down again. The client context verifies the server's certificate against the default
// authorities (and the configured CA file, when there is one) and its host name; a certificate that
// fails is refused, never put to the user.
class CPocoSslInitializer
{
public:
    // Reads the CA file from the global configuration.
    CPocoSslInitializer();
    // Trusts caLocation (a PEM file or folder; empty for none) besides the default authorities.
    explicit CPocoSslInitializer(const std::string& caLocation);
    ~CPocoSslInitializer();
    CPocoSslInitializer(const CPocoSslInitializer&) = delete;
    CPocoSslInitializer& operator=(const CPocoSslInitializer&) = delete;

    // Cipher suites the client offers: no anonymous or unencrypted suites, nothing weak.
    static const char* const CIPHER_LIST;

    // The client context of the initializer that is alive, null when there is none. HTTPS sessions
    // are made only with it, so that Poco never falls back to its own defaults (which would ask on
    // the console whether to accept a bad certificate).
    static Poco::AutoPtr<Poco::Net::Context> clientContext();

    // Leaves every verification error in force, so the handshake fails.
    class CInvalidCertificateHandler : public Poco::Net::InvalidCertificateHandler
    {
    public:
        CInvalidCertificateHandler();
        void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
    };

private:
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> m_passphraseHandler;
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> m_certificateHandler;
    Poco::AutoPtr<Poco::Net::Context> m_context;
};

} // namespace bm_transfers
