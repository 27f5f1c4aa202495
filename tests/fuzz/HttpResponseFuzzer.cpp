// The response head reader and the body readers, fed over a real connection: whatever a peer sends,
// reading it ends with a result code (no crash, no escaping exception, no hang), and a body never
// holds more bytes than the peer sent.

#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CFullHttpBodyRetriever.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"
#include "tests/fuzz/FuzzSupport.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace bm_transfers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bremmel_fuzz::setUpLibrary();
    static bremmel_fuzz::LoopbackPeer peer;
    // The first byte picks the request: a HEAD reply has no body whatever its head says.
    const bool head = size > 0 && (data[0] & 1);
    const std::string reply(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    peer.serveOnce(reply);

    {
        CCurlSession session;
        transfer_defs::TransferTimeouts timeouts;
        timeouts.connectionTimeout = 5000;
        timeouts.sendTimeout = 5000;
        timeouts.receiveTimeout = 5000;
        session.setTimeouts(timeouts);
        if (session.connect(peer.url("/fuzz"), true) == DT_SUCCESS)
        {
            Poco::Net::HTTPRequest request(head ? "HEAD" : "GET", "/fuzz");
            if (session.sendRequest(request) == DT_SUCCESS)
            {
                CHttpResponseFetcher fetcher(session);
                Poco::Net::HTTPResponse* response = nullptr;
                IHttpResponseBodyFetcher* reader = nullptr;
                if (fetcher.getHttpResponse(response, reader) == DT_SUCCESS)
                {
                    bremmel_fuzz::require(response && reader, "a head read gives a head and a body reader");
                    std::vector<char> body;
                    CFullHttpBodyRetriever(reader).getFullBodyData(body);
                    bremmel_fuzz::require(body.size() <= reply.size(), "the body is made of bytes the peer sent");
                }
            }
        }
        session.forceDisconnect();
    }
    peer.finish();
    return 0;
}
