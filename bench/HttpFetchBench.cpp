// Fetches one URL through the library's HTTP session and the raw body reader into a buffer that is
// thrown away, and prints how fast the body came:
//   bm-http-bench URL [BUFFER_BYTES]
// Prints "bytes=<n> seconds=<s> MBps=<MB/s>"; exits non-zero when the body is not complete.

#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Foundation/CLogger.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Http/CCurlInitializer.h"
#include "bm-transfers/Http/CCurlSession.h"
#include "bm-transfers/Http/CHttpResponseFetcher.h"
#include "bm-transfers/Http/IHttpResponseBodyFetcher.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bm_transfers;

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s URL [BUFFER_BYTES]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    // The default buffer is 1 << 20 bytes, which is 1 MiB.
    const unsigned bufferBytes = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u << 20;

    // The library log goes to the temp folder, at its normal level.
    const std::string logDir = Poco::Path::temp();
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    config->setAppFilesPath(std::wstring(logDir.begin(), logDir.end()));
    config->setProxyServerCheckEnabled(false);
    CLogger::getInstance()->setVerbose(false);
    // The global curl setup has to succeed before the session below is used.
    if (!CSingleton<CCurlInitializer>::getInstance()->initialize())
        return 1;

    std::vector<char> buffer(bufferBytes);
    // The clock starts before connecting, so the printed rate includes connection setup and the
    // wait for the response headers, which weighs more on small bodies.
    const Poco::Timestamp start;
    CCurlSession session;
    if (session.connect(url, false) != DT_SUCCESS)
    {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    if (session.sendRequest(request) != DT_SUCCESS)
    {
        std::fprintf(stderr, "request failed\n");
        return 1;
    }
    CHttpResponseFetcher fetcher(session);
    Poco::Net::HTTPResponse* response = nullptr;
    IHttpResponseBodyFetcher* body = nullptr;
    // The order of the tests matters: response starts as null and is read only once the fetcher
    // has reported success.
    if (fetcher.getHttpResponse(response, body) != DT_SUCCESS ||
        response->getStatus() != Poco::Net::HTTPResponse::HTTP_OK)
    {
        std::fprintf(stderr, "no usable response\n");
        return 1;
    }
    std::uint64_t size = 0;
    IHttpResponseBodyFetcher::DataType type;
    // The loop below ends by comparing against size, so a body of unknown length is refused here.
    if (body->getNextDataPortionSpec(size, type) != DT_SUCCESS || size == IHttpResponseBodyFetcher::kUnknownSize)
    {
        std::fprintf(stderr, "the body has no length\n");
        return 1;
    }
    std::uint64_t total = 0;
    while (total < size)
    {
        unsigned received = 0;
        // Each read overwrites the same buffer, so memory use does not grow with the body. A body
        // of 2621440 bytes with the default buffer takes at least three reads: 1048576, 1048576
        // and 524288.
        const dt_error rc = body->getResponseData(buffer.data(), bufferBytes, received);
        // A successful read of zero bytes also counts as failure; total would not advance and the
        // loop could spin forever.
        if (rc != DT_SUCCESS || received == 0)
        {
            std::fprintf(stderr, "body read failed with %u after %llu bytes\n", rc,
                         static_cast<unsigned long long>(total));
            return 1;
        }
        total += received;
    }
    // Poco reports elapsed time in microseconds, hence the division by 1e6.
    const double seconds = static_cast<double>(start.elapsed()) / 1e6;
    // MB here means a million bytes, not 1048576: 250000000 bytes in 0.5 seconds print as 500.0.
    std::printf("bytes=%llu seconds=%.3f MBps=%.1f\n", static_cast<unsigned long long>(total), seconds,
                static_cast<double>(total) / 1e6 / seconds);
    return 0;
}
