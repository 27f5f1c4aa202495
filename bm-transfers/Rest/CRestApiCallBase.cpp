/*
 * Base for REST calls that exchange JSON with the service over m_session. sendRequest connects,
 * sends the head and then the body; receiveResponse afterwards fetches the whole reply from the
 * same session, records its status in m_httpStatus and maps it to an error code. Derived calls
 * supply the path and body and interpret the reply, and can consult m_httpStatus when the error
 * code is too coarse. An empty m_baseUrl, as left when there is no configuration, makes
 * sendRequest answer DT_ERR_NO_CONNECTION.
 */
#include "bm-transfers/Rest/CRestApiCallBase.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CUserAgentGenerator.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "bm-transfers/Http/ServiceReplyLimit.h"
#include "bm-transfers/Rest/JsonReplyParser.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <json/value.h>
#include <json/writer.h>

namespace bm_transfers
{

namespace
{

transfer_defs::TransferTimeouts restTimeouts()
{
    transfer_defs::TransferTimeouts timeouts;
    timeouts.connectionTimeout = 30000;
    timeouts.sendTimeout = 30000;
    timeouts.receiveTimeout = 30000;
    return timeouts;
}

// Makes a path fit for the log, since the query can carry a token. Without a "?" the whole path is
// returned.
std::string withoutQuery(const std::string& path)
{
    return path.substr(0, path.find('?'));
}

} // namespace

CRestApiCallBase::CRestApiCallBase()
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    if (!config)
    {
        BM_LOG_ERROR("Unable to retieve global config instance");
        return;
    }
    m_baseUrl = config->getRestEndPointUrl();
    BM_LOG_TRACE("Initializing REST request, server url: " << m_baseUrl);
    m_session.setTimeouts(restTimeouts());
}

// The delegated constructor may already have set the default timeouts; the caller's replace them,
// and apply even when there is no configuration.
CRestApiCallBase::CRestApiCallBase(const transfer_defs::TransferTimeouts& timeouts) : CRestApiCallBase()
{
    m_session.setTimeouts(timeouts);
}

// Neither the configuration nor restTimeouts() is used here, so the session keeps the timeouts it
// was made with.
CRestApiCallBase::CRestApiCallBase(const std::string& baseUrl) : m_baseUrl(baseUrl)
{
    BM_LOG_TRACE("Initializing REST request, server url: " << m_baseUrl);
}

CRestApiCallBase::~CRestApiCallBase() = default;

dt_error CRestApiCallBase::sendRequest(const std::string& path, Json::Value& body,
                                       const std::vector<std::pair<std::string, std::string>>& headers, HttpVerb verb)
{
    if (m_baseUrl.empty())
        return DT_ERR_NO_CONNECTION;
    const std::string url = m_baseUrl + path;

    BM_LOG_INFO("Connect 1");
    dt_error result = m_session.connect(url, false);
    if (result != DT_SUCCESS)
        return result;
    BM_LOG_INFO("Connect 2");

    std::string bodyText;
    // FastWriter adds a line feed at the end, which is counted in the Content-Length and sent with
    // the body.
    if (!body.isNull())
        bodyText = Json::FastWriter().write(body);

    BM_LOG_INFO("Sending REST API request to " << withoutQuery(path));
    Poco::Net::HTTPRequest request(httpVerbToPoco(verb), url, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!bodyText.empty())
    {
        request.setContentLength64(static_cast<Poco::Int64>(bodyText.size()));
        BM_LOG_INFO("Setting Content-Length in REST request to " << bodyText.size());
    }
    std::string userAgent;
    getUserAgentString(userAgent);
    request.set("User-Agent", userAgent);
    BM_LOG_INFO("Setting user-agent in REST request to " << userAgent);
    request.setContentType("application/json");
    BM_LOG_INFO("Setting Content-Type in REST request to "
                << "application/json");
    // Applied last, so a caller's header replaces one of the same name set above. Only the name is
    // logged, not the value.
    for (const auto& header : headers)
    {
        request.set(header.first, header.second);
        BM_LOG_INFO("REST request." << header.first);
    }

    result = m_session.sendRequest(request);
    if (result != DT_SUCCESS)
        return result;

    std::size_t total = 0;
    // sendBytes may take less than it is offered. With a body of 100 bytes and 60 taken at first,
    // the next call offers the remaining 40 from offset 60.
    while (total < bodyText.size())
    {
        std::size_t sent = 0;
        result = m_session.sendBytes(bodyText.data() + total, bodyText.size() - total, sent);
        if (result != DT_SUCCESS)
            return result;
        total += sent;
    }
    return DT_SUCCESS;
}

dt_error CRestApiCallBase::receiveResponse(Json::Value& reply, bool parseErrorBody)
{
    // The two pointers below are filled in by the fetcher and not freed here, so it stays in scope
    // until the status has been read.
    CHttpResponseFetcher fetcher(m_session);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* bodyFetcher = nullptr;
    dt_error result = fetcher.getHttpResponse(response, bodyFetcher);
    if (result != DT_SUCCESS)
        return result;

    std::string text;
    CFullHttpBodyRetrieverString retriever(bodyFetcher, kMaxServiceReplyBytes);
    result = retriever.getFullBodyData(text);
    if (result != DT_SUCCESS)
        return result;

    const int status = static_cast<int>(response->getStatus());
    // Set only after the whole body has been read. When the method returns earlier, m_httpStatus
    // still holds its former value.
    m_httpStatus = status;
    if (status > 399)
    {
        BM_LOG_ERROR("Unsuccessful HTTP status code received when calling REST API: " << status);
        // Without parseErrorBody, reply is left untouched on an error status. With it, the body is
        // parsed for the caller, yet the answer remains an error: a 404 with a JSON body fills
        // reply and gives DT_ERR_HTTP_REFUSED.
        if (!parseErrorBody)
            return status < 500 ? DT_ERR_HTTP_REFUSED : DT_ERR_FAILED;
    }

    const bool ok = json_reply::parse(text, reply);
    if (!ok)
        BM_LOG_ERROR("Unable to parse REST response!");

    // Whether the parse worked matters only below 400; for an error status the code depends on the
    // status alone.
    if (status < 400)
        return ok ? DT_SUCCESS : DT_ERR_FAILED;
    return status < 500 ? DT_ERR_HTTP_REFUSED : DT_ERR_FAILED;
}

std::string CRestApiCallBase::httpVerbToPoco(HttpVerb verb)
{
    switch (verb)
    {
    case GET:
        return Poco::Net::HTTPRequest::HTTP_GET;
    case POST:
        return Poco::Net::HTTPRequest::HTTP_POST;
    }
    // Reached only for a value outside the enumeration.
    return std::string();
}

void CRestApiCallBase::getUserAgentString(std::string& userAgent)
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    if (config)
        userAgent = config->getUserAgent();
    else
        userAgent.clear();
    // Covers both a missing configuration and one with an empty user agent.
    if (userAgent.empty())
        CUserAgentGenerator::generate(userAgent);
}

// Percent-encodes a text for use as one path segment or query value. Letters, digits and "-", ".",
// "_", "~" stay; any other byte becomes "%" and two upper-case hex digits, so "/" (0x2F) turns
// into "%2F".
std::string CRestApiCallBase::encodeComponent(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are taken as unsigned so that those from 0x80 up give a valid index into digits:
    // 0xC3 yields 12 and 3, hence "%C3". A multi-byte UTF-8 character is encoded byte by byte.
    for (unsigned char c : text)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

} // namespace bm_transfers
