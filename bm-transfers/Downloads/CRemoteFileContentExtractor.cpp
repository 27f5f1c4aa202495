/*
 * Downloads one document into a string over a session that lives only for the call. The URL is
 * checked before anything connects, then connecting, sending, reading the response and collecting
 * the body follow in that order, and the first step that fails ends the call with its own code.
 */
#include "bm-transfers/Downloads/CRemoteFileContentExtractor.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "bm-transfers/Http/ServiceReplyLimit.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace bm_transfers
{

namespace
{

// Only the web's own schemes: a manifest URL comes from the service, and libcurl would also read
// local files or talk other protocols.
bool isWebUrl(const std::string& url)
{
    try
    {
        // Poco throws on a URL it cannot parse, and the handler turns that into a plain refusal.
        const Poco::URI uri(url);
        const std::string scheme = Poco::toLower(uri.getScheme());
        return (scheme == "http" || scheme == "https") && !uri.getHost().empty();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

dt_error CRemoteFileContentExtractor::getContent(const std::string& url, std::string& content)
{
    if (!isWebUrl(url))
    {
        BM_LOG_ERROR("Remote content: refusing a URL that is not http or https");
        return DT_ERR_BAD_REQUEST;
    }
    CCurlSession session;
    CCurlScopedSession scope(session);
    dt_error result = session.connect(url, false);
    if (result != DT_SUCCESS)
        return result;
    Poco::Net::HTTPRequest request;
    result = session.sendRequest(request);
    if (result != DT_SUCCESS)
        return result;
    CHttpResponseFetcher fetcher(session);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* body = nullptr;
    result = fetcher.getHttpResponse(response, body);
    if (result != DT_SUCCESS)
        return result;
    // Success from the fetcher does not guarantee a body, so a reply without one is reported as a
    // failure.
    if (!body)
        return DT_ERR_FAILED;
    // The limit bounds how much a single reply can make this call hold in memory.
    CFullHttpBodyRetrieverString retriever(body, kMaxServiceReplyBytes);
    return retriever.getFullBodyData(content);
}

} // namespace bm_transfers
