/*
 * Creates a throwaway certificate authority by running the openssl program, then signs server
 * certificates with it on request. The constructor makes the CA files that issue() needs for
 * signing. All files lie in the object's temporary folder.
 */
#include "tests/support/TlsTestCa.h"

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <sstream>
#include <stdexcept>

namespace bremmel_test
{

namespace
{

// Runs openssl with these arguments (no shell); its output is kept for the error text.
void runOpenssl(const std::vector<std::string>& args)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle = Poco::Process::launch("openssl", args, nullptr, &out, &out);
    Poco::PipeInputStream stream(out);
    std::ostringstream text;
    // Reads the output to its end before waiting; a child blocked on a full pipe would never exit.
    Poco::StreamCopier::copyStream(stream, text);
    const int rc = handle.wait();
    if (rc != 0)
        throw std::runtime_error("openssl " + args.front() + " failed: " + text.str());
}

} // namespace

TlsTestCa::TlsTestCa()
{
    m_caFile = m_dir.file("ca.pem");
    m_caKey = m_dir.file("ca.key");
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                m_caKey, "-out", m_caFile, "-days", "2", "-subj", "/CN=Bremmel Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

TlsTestCa::ServerFiles TlsTestCa::issue(const std::string& name, const std::vector<std::string>& altNames)
{
    // The counter gives each certificate its own file names, so repeated calls with the same name
    // do not overwrite each other.
    const std::string stem = m_dir.file("server" + std::to_string(++m_issued));
    ServerFiles files{stem + ".pem", stem + ".key"};
    std::string sans;
    for (const std::string& alt : altNames)
        sans += (sans.empty() ? "" : ",") + alt;
    writeFile(stem + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n" +
                                 (sans.empty() ? std::string() : "subjectAltName=" + sans + "\n"));
    // The request carries just the subject name and key; the extensions come from the .ext file at
    // signing.
    runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                files.keyFile, "-out", stem + ".csr", "-subj", "/CN=" + name});
    runOpenssl({"x509", "-req", "-in", stem + ".csr", "-CA", m_caFile, "-CAkey", m_caKey, "-CAcreateserial", "-out",
                files.certFile, "-days", "2", "-extfile", stem + ".ext"});
    return files;
}

} // namespace bremmel_test
