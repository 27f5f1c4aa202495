/*
 * Turns the framing found in a response head into one of two readers, with the raw content reader
 * covering four cases through its length and flag arguments. Allocation does not throw, so a null
 * result means out of memory and the caller must check for it.
 */
#include "bm-transfers/Http/CHttpResponseBodyFetcherFactory.h"

#include "bm-transfers/Http/CHttpResponseBodyFetcherChunked.h"
#include "bm-transfers/Http/CHttpResponseBodyFetcherRawContent.h"

#include "bm-transfers/Http/HttpResponseHead.h"

#include <Poco/Net/HTTPResponse.h>

#include <cstdint>
#include <new>

namespace bm_transfers
{

CHttpResponseBodyFetcherBase* CHttpResponseBodyFetcherFactory::create(Poco::Net::HTTPResponse& response,
                                                                      std::vector<char>& surplus, CCurlSession& session)
{
    http_head::BodyFraming framing = http_head::BodyFraming::UntilClose;
    std::uint64_t length = 0;
    // Refused framing still yields a reader, which keeps null free for failed allocation.
    if (!http_head::getBodyFraming(response, framing, length))
        return new (std::nothrow) CHttpResponseBodyFetcherRawContent(session, surplus, 0, true);
    switch (framing)
    {
    case http_head::BodyFraming::NoBody:
        // Length 0 makes the reader report the end at once, without waiting on a connection that
        // may stay open.
        return new (std::nothrow) CHttpResponseBodyFetcherRawContent(session, surplus, 0);
    case http_head::BodyFraming::Chunked:
        return new (std::nothrow) CHttpResponseBodyFetcherChunked(session, surplus);
    case http_head::BodyFraming::Length:
        return new (std::nothrow)
            CHttpResponseBodyFetcherRawContent(session, surplus, static_cast<std::int64_t>(length));
    case http_head::BodyFraming::UntilClose:
        break;
    }
    // Poco defines this constant as -1, the value the raw content reader takes as "until close".
    return new (std::nothrow)
        CHttpResponseBodyFetcherRawContent(session, surplus, Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH);
}

} // namespace bm_transfers
