// The REST calls' reply parsers, fed over a real connection: the first byte picks the call, the
// second the HTTP status, the rest is the reply's body. Whatever the service answers, the call ends
// with a result code: no crash, no escaping exception, no hang.

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Rest/CRestApiBucketStatusRetrieve.h"
#include "bm-transfers/Rest/CRestApiDownloadDetails.h"
#include "bm-transfers/Rest/CRestApiFileDetailsFetch.h"
#include "bm-transfers/Rest/CRestApiFileStatusUpdate.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadAbort.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadComplete.h"
#include "bm-transfers/Rest/CRestApiMultiPartUploadInitialize.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace bm_transfers;

namespace
{

// A call whose connection is closed, not kept for the next call (each input gets a fresh peer).
template <class Call> class Closing : public Call
{
public:
    // Runs before the destructor of Call, while m_session still exists. Closing here also ends the
    // peer's final read loop at once, so finish() need not sit out its timeout.
    ~Closing() override { this->m_session.forceDisconnect(); }
};

// Picked by the second input byte modulo the 14 entries: 18 gives index 4, which is 301. Adding or
// moving entries changes what saved inputs mean.
const int kStatuses[] = {200, 201, 204, 206, 301, 400, 401, 403, 404, 408, 410, 429, 500, 503};

// Sends one fixed, well-formed request, so that the reply is what varies between inputs. Result
// codes of receiveResponse are not checked, since any of them is a valid outcome; a reply is read
// only after a successful send.
void runCall(unsigned which)
{
    // Values 0 to 5 have their own case and 6 falls to default, so byte 9 selects case 2. A new
    // call needs a larger modulus as well as a case.
    switch (which % 7)
    {
    case 0: {
        Closing<CRestApiBucketStatusRetrieve> call;
        CRestApiBucketStatusRetrieve::RequestDetails request{"bucket", "token"};
        if (call.sendRequest(request) == DT_SUCCESS)
        {
            CRestApiBucketStatusRetrieve::ResponseDetails response;
            call.receiveResponse(response);
        }
        break;
    }
    case 1: {
        Closing<CRestApiFileDetailsFetch> call;
        CRestApiFileDetailsFetch::RequestDetails request;
        request.fileId = "file";
        request.bucketId = "bucket";
        request.bucketToken = "token";
        request.size = 5;
        if (call.sendRequest(request) == DT_SUCCESS)
        {
            CRestApiFileDetailsFetch::Response response;
            call.receiveResponse(response);
        }
        break;
    }
    case 2: {
        Closing<CRestApiDownloadDetails> call;
        CRestApiDownloadDetails::RequestDetails request{"bucket", "file", "token"};
        if (call.sendRequest(request) == DT_SUCCESS)
        {
            CRestApiDownloadDetails::ResponseDetails response;
            call.receiveResponse(response);
        }
        break;
    }
    case 3: {
        Closing<CRestApiMultiPartUploadInitialize> call;
        CRestApiMultiPartUploadInitialize::RequestDetails request;
        request.fileId = "file";
        request.bucketId = "bucket";
        request.bucketToken = "token";
        request.size = 10;
        // Two parts of 5 add up to the size of 10 given above.
        request.parts = {{1, 5, ""}, {2, 5, ""}};
        if (call.sendRequest(request) == DT_SUCCESS)
        {
            CRestApiMultiPartUploadInitialize::Response response;
            call.receiveResponse(response);
        }
        break;
    }
    case 4: {
        Closing<CRestApiMultiPartUploadComplete> call;
        CRestApiMultiPartUploadComplete::RequestDetails request;
        request.fileId = "file";
        request.bucketId = "bucket";
        request.bucketToken = "token";
        request.uploadId = "upload";
        request.numberOfParts = 2;
        if (call.sendRequest(request) == DT_SUCCESS)
            call.receiveResponse();
        break;
    }
    case 5: {
        Closing<CRestApiFileStatusUpdate> call;
        CRestApiFileStatusUpdate::RequestDetails request;
        request.fileId = "file";
        request.bucketId = "bucket";
        request.bucketToken = "token";
        request.status = CRestApiFileStatusUpdate::RequestDetails::UPLOADING;
        if (call.sendRequest(request) == DT_SUCCESS)
            call.receiveResponse();
        break;
    }
    default: {
        Closing<CRestApiMultiPartUploadAbort> call;
        CRestApiMultiPartUploadBase::RequestDetails request{"file", "bucket", "token", "upload"};
        if (call.sendRequest(request) == DT_SUCCESS)
            call.receiveResponse();
        break;
    }
    }
}

} // namespace

// The peer lives as long as the process and keeps its port, so the endpoint URL is set once and
// holds for all inputs. As an example, the bytes 2 and 8 followed by the text {} select the
// download details call, status 404 and a body of two bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bremmel_fuzz::setUpLibrary();
    static bremmel_fuzz::LoopbackPeer peer;
    static const bool configured = [] {
        CBmTransfersGlobalConfig::getInstance()->setRestEndPointUrl(peer.url(""));
        return true;
    }();
    (void)configured;
    // Leaves before serveOnce, so no thread is started that would wait for a client that never
    // comes.
    if (size < 2)
        return 0;
    const unsigned which = data[0];
    const int status = kStatuses[data[1] % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    // The head is well formed and the length matches the body, so the input's bytes reach the
    // reply parsers instead of failing in the HTTP layer. The peer must be serving before runCall,
    // which waits for the answer.
    peer.serveOnce("HTTP/1.1 " + std::to_string(status) +
                   " Fuzz\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
    runCall(which);
    // Joins the peer's thread, so no connection carries over into the next input. If the call
    // never connected, this returns once the wait for a client runs out.
    peer.finish();
    return 0;
}
