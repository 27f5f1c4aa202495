/*
 * Carries one REST exchange over a Poco client session. The constructor builds the session from
 * the configured base URL, sendRequest writes the request head and the JSON body to it, and
 * receiveResponse then reads and parses the reply from the same session, so it has to follow a
 * send that succeeded. A null m_session is the mark of a failed construction, and both calls test
 * for it before anything else. Inside those two calls exceptions derived from std::exception are
 * logged and turned into error codes.
 */
#include "bm-transfers/PocoTransport/CRestApiCallBasePoco.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CUserAgentGenerator.h"
#include "bm-transfers/Http/HttpResponseHead.h"
#include "bm-transfers/Http/ServiceReplyLimit.h"
#include "bm-transfers/PocoTransport/CPocoHttpSessionCreator.h"
#include "bm-transfers/PocoTransport/CPocoHttpSetupHelper.h"
#include "bm-transfers/Rest/JsonReplyParser.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/URI.h>
#include <json/value.h>
#include <json/writer.h>

#include <istream>

namespace bm_transfers
{

namespace
{

// A response head read with the library's own checks: a status Poco does not name never reaches its
// status enumeration, and a head whose body framing cannot be trusted is refused before Poco frames it.
class CCheckedHttpResponse : public Poco::Net::HTTPResponse
{
public:
    // Poco calls this while it receives the reply head. The framing and length are worked out only
    // to see whether that is possible, and are then dropped; the exception thrown otherwise is
    // caught in receiveResponse, which answers DT_ERR_FAILED.
    void read(std::istream& in) override
    {
        http_head::readResponseHead(in, *this);
        http_head::BodyFraming framing = http_head::BodyFraming::UntilClose;
        std::uint64_t length = 0;
        if (!http_head::getBodyFraming(*this, framing, length))
            throw Poco::Net::MessageException("Unusable body framing");
    }
};

} // namespace

CRestApiCallBasePoco::CRestApiCallBasePoco()
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    if (!config)
    {
        BM_LOG_ERROR("Unable to retieve global config instance");
        return;
    }
    try
    {
        Poco::URI uri(config->getRestEndPointUrl());
        BM_LOG_INFO("Initializing REST request, server host: " << uri.getHost() << ". Port: " << uri.getPort());
        m_session.reset(createSession(uri));
        if (!m_session)
        {
            BM_LOG_ERROR("Unable to create session for rest request for uri");
            return;
        }
        m_session->setHost(uri.getHost());
        m_session->setPort(uri.getPort());
        CPocoHttpSetupHelper::configureProxy(*m_session);
        // Only the path of the base URL is kept, to be put before every request path; a query in
        // the base URL is dropped.
        m_basePath = uri.getPath();
    }
    catch (const Poco::Exception& e)
    {
        // The session may already exist when a later set-up step throws. Dropping it makes the
        // calls answer DT_ERR_NO_CONNECTION instead of using a session that is only half
        // configured.
        m_session.reset();
        BM_LOG_ERROR("Exception parsing url: " << e.displayText());
    }
}

CRestApiCallBasePoco::~CRestApiCallBasePoco() = default;

Poco::Net::HTTPClientSession* CRestApiCallBasePoco::createSession(const Poco::URI& uri)
{
    return CPocoHttpSessionCreator::createSession(uri);
}

std::string CRestApiCallBasePoco::httpVerbToPoco(HttpVerb verb)
{
    switch (verb)
    {
    case POST:
        return Poco::Net::HTTPRequest::HTTP_POST;
    case GET:
        return Poco::Net::HTTPRequest::HTTP_GET;
    }
    // Reached only for a value outside the enumeration.
    return std::string();
}

// A configured user agent wins; one is generated when the configuration is absent or holds an
// empty one.
void CRestApiCallBasePoco::getUserAgentString(std::string& userAgent)
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    userAgent = config ? config->getUserAgent() : std::string();
    if (userAgent.empty())
        CUserAgentGenerator::generate(userAgent);
}

dt_error CRestApiCallBasePoco::sendRequest(const std::string& path, Json::Value& body,
                                           const std::vector<std::pair<std::string, std::string>>& headers,
                                           HttpVerb verb)
{
    if (!m_session)
        return DT_ERR_NO_CONNECTION;
    try
    {
        std::string bodyText;
        // FastWriter ends its text with a line feed, which is part of the body: {"a":1} becomes 8
        // bytes, and the Content-Length below counts all 8.
        if (!body.isNull())
            bodyText = Json::FastWriter().write(body);
        const std::string target = m_basePath + path;
        // The query is cut from the logged path because it can carry a token. Without a "?" find
        // gives npos and the whole path is logged.
        BM_LOG_INFO("Sending REST API request. Server path: " << target.substr(0, target.find('?')));

        Poco::Net::HTTPRequest request(httpVerbToPoco(verb), target, Poco::Net::HTTPMessage::HTTP_1_1);
        if (!bodyText.empty())
            request.setContentLength64(static_cast<Poco::Int64>(bodyText.size()));
        std::string userAgent;
        getUserAgentString(userAgent);
        request.set("user-agent", userAgent);
        request.set("Content-Type", "application/json");
        // set replaces a header of the same name, whatever its case, so the caller's headers
        // override the ones set above.
        for (const auto& header : headers)
            request.set(header.first, header.second);

        // Must come before sendRequest, which may open the connection. The socket's own send and
        // receive limits are then lowered to 15 seconds for the body and the reply.
        m_session->setTimeout(Poco::Timespan(30, 0));
        std::ostream& out = m_session->sendRequest(request);
        m_session->socket().setSendTimeout(Poco::Timespan(15, 0));
        m_session->socket().setReceiveTimeout(Poco::Timespan(15, 0));
        out << bodyText;
        out.flush();
        // A failed write shows in the stream's state, so it is tested after the flush has pushed
        // the buffered bytes out.
        return out.good() ? DT_SUCCESS : DT_ERR_FAILED;
    }
    catch (const Poco::Net::CertificateValidationException& e)
    {
        // This type derives from Poco::Exception, so its handler has to stand before the general
        // one to be reached.
        BM_LOG_ERROR(
            "Certificate validation exception caught when sending request to rest end-point: " << e.displayText());
    }
    catch (const Poco::Exception& e)
    {
        BM_LOG_ERROR("Exception caught when sending request to rest end-point: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception caught when sending request to rest end-point: " << e.what());
    }
    return DT_ERR_FAILED;
}

dt_error CRestApiCallBasePoco::receiveResponse(Json::Value& reply)
{
    if (!m_session)
        return DT_ERR_NO_CONNECTION;
    try
    {
        CCheckedHttpResponse response;
        std::istream& in = m_session->receiveResponse(response);
        // One byte beyond the limit is read, to tell that the reply is too long.
        std::string text;
        // The size is tested between reads, so text can pass the limit by up to one buffer before
        // the loop ends. The last, short read sets the fail state too, which is why gcount decides
        // how much is appended.
        char buffer[8192];
        while (in && text.size() <= kMaxServiceReplyBytes)
        {
            in.read(buffer, sizeof(buffer));
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad())
            return DT_ERR_SOCKET;
        // The length is judged before the status, so an overlong reply with status 503 answers
        // DT_ERR_HTTP_REFUSED, not DT_ERR_FAILED.
        if (text.size() > kMaxServiceReplyBytes)
        {
            BM_LOG_ERROR("REST response is longer than " << kMaxServiceReplyBytes << " bytes");
            return DT_ERR_HTTP_REFUSED;
        }
        const int status = static_cast<int>(response.getStatus());
        // For example, 404 gives DT_ERR_HTTP_REFUSED and 503 gives DT_ERR_FAILED. A status below
        // 400, redirects included, goes on to the JSON parser.
        if (status > 399)
        {
            BM_LOG_ERROR("Unsuccessfull HTTP status code received when calling REST API: " << status);
            return status < 500 ? DT_ERR_HTTP_REFUSED : DT_ERR_FAILED;
        }
        if (!json_reply::parse(text, reply))
        {
            BM_LOG_ERROR("Unable to parse REST response!");
            return DT_ERR_FAILED;
        }
        return DT_SUCCESS;
    }
    catch (const Poco::Exception& e)
    {
        BM_LOG_ERROR("REST call failed with exception: " << e.displayText());
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("REST call failed with exception: " << e.what());
    }
    return DT_ERR_FAILED;
}

} // namespace bm_transfers
