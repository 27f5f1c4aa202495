#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace bremmel_test
{

// A private certificate authority made at test time with the openssl command line, and server
// certificates it issues. Everything lives in a temp folder that goes with the object.
class TlsTestCa
{
public:
    struct ServerFiles
    {
        std::string certFile;
        std::string keyFile;
    };

    // Makes the CA's key and self-signed certificate (std::runtime_error when openssl fails).
    TlsTestCa();

    // The CA certificate (PEM), for a client's CA-file setting.
    const std::string& caFile() const { return m_caFile; }

    // A server certificate with the given subject alternative names ("IP:127.0.0.1", "DNS:localhost").
    ServerFiles issue(const std::string& name, const std::vector<std::string>& altNames);

private:
    TempDir m_dir;
    std::string m_caFile;
    std::string m_caKey;
    int m_issued = 0;
};

} // namespace bremmel_test
