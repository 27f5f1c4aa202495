/*
 * Helpers around a Poco HTTP exchange: proxy setup before the request, then status classification
 * and response logging after it.
 */
#include "bm-transfers/PocoTransport/CPocoHttpSetupHelper.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "Porting/ProxyConfig.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

namespace bm_transfers
{

bool CPocoHttpSetupHelper::isSuccessfullHttpStatus(int status)
{
    // Both ends count, so 100, 204 and 307 pass while 308 and 404 do not.
    return status >= 100 && status <= 307;
}

void CPocoHttpSetupHelper::configureProxy(Poco::Net::HTTPClientSession& session)
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    ProxyConfig proxy;
    if (!config || !config->getProxyConfig(proxy))
        return;
    BM_LOG_INFO("Obtained proxy server URL: " << proxy.uri.toString());
    // Poco refuses a proxy change on a connected session, so this must precede the first request.
    // A proxy URL without a port yields its scheme's default, such as 80 for http.
    session.setProxy(proxy.uri.getHost(), proxy.uri.getPort());
    if (!proxy.userName.empty())
        session.setProxyUsername(proxy.userName);
    if (!proxy.password.empty())
        session.setProxyPassword(proxy.password);
}

void CPocoHttpSetupHelper::logHttpResponse(const Poco::Net::HTTPResponse& response, std::istream& body,
                                           std::int64_t limit)
{
    const std::int64_t length = response.getContentLength64();
    BM_LOG_INFO("Http setup helper: Content length of response: " << length);
    if (length <= limit)
        doResponseLog(body);
}

void CPocoHttpSetupHelper::doResponseLog(std::istream& body)
{
    // The body's text stays out of the log; it is only read through.
    char piece[1024];
    // A short last read fails but still reports its bytes: 1500 bytes arrive as 1023, then 477,
    // and the third read gets 0 and ends the loop.
    while (body.read(piece, sizeof(piece) - 1) || body.gcount() > 0)
    {
    }
}

} // namespace bm_transfers
