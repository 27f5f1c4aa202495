#pragma once

#include <cstdint>
#include <istream>

namespace Poco
{
namespace Net
{
class HTTPClientSession;
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace bm_transfers
{

// Small helpers of the Poco transport: status checks, proxy set-up, reply logging.
class CPocoHttpSetupHelper
{
public:
    // True for 100 to 307 inclusive.
    static bool isSuccessfullHttpStatus(int status);
    // Sends the session through the configured proxy, when the configuration yields one.
    static void configureProxy(Poco::Net::HTTPClientSession& session);
    // Logs the reply's content length and, when it is at most limit, reads the body through without
    // writing its text to the log.
    static void logHttpResponse(const Poco::Net::HTTPResponse& response, std::istream& body, std::int64_t limit);

private:
    static void doResponseLog(std::istream& body);
};

} // namespace bm_transfers
