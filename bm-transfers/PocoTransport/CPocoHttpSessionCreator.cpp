/*
 * Picks the Poco session class from a URL's scheme, with the text overload parsing first and then
 * handing over to the one for parsed URLs.
 */
#include "bm-transfers/PocoTransport/CPocoHttpSessionCreator.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/PocoTransport/CPocoSslInitializer.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <new>

namespace bm_transfers
{

Poco::Net::HTTPClientSession* CPocoHttpSessionCreator::createSession(std::string& url)
{
    try
    {
        // Poco::URI throws on malformed text, which becomes a logged null here.
        return createSession(Poco::URI(url));
    }
    catch (const Poco::Exception& e)
    {
        BM_LOG_ERROR("Exception parsing url: " << e.displayText());
    }
    return nullptr;
}

Poco::Net::HTTPClientSession* CPocoHttpSessionCreator::createSession(const Poco::URI& uri)
{
    const std::string scheme = Poco::toLower(uri.getScheme());
    if (scheme == "https")
    {
        // An HTTPS session can't be built without the shared client context, so TLS must be set up
        // beforehand.
        Poco::AutoPtr<Poco::Net::Context> context = CPocoSslInitializer::clientContext();
        if (!context)
        {
            BM_LOG_ERROR("TLS is not initialized, no HTTPS session");
            return nullptr;
        }
        return new (std::nothrow) Poco::Net::HTTPSClientSession(context);
    }
    if (scheme == "http")
        return new (std::nothrow) Poco::Net::HTTPClientSession();
    // Other schemes, including an empty one from a relative URL, end here without a log line.
    return nullptr;
}

} // namespace bm_transfers
