#include "bm-transfers/Http/CHttpResponseBodyFetcherFactory.h"

#include "bm-transfers/Http/CHttpResponseBodyFetcherChunked.h"
#include "bm-transfers/Http/CHttpResponseBodyFetcherRawContent.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>

#include <limits>
#include <new>

namespace bm_transfers
{

CHttpResponseBodyFetcherBase* CHttpResponseBodyFetcherFactory::create(Poco::Net::HTTPResponse& response,
                                                                      std::vector<char>& surplus, CCurlSession& session)
{
    const int status = static_cast<int>(response.getStatus());
    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return new (std::nothrow) CHttpResponseBodyFetcherRawContent(session, surplus, 0);

    if (response.getChunkedTransferEncoding())
        return new (std::nothrow) CHttpResponseBodyFetcherChunked(session, surplus);

    if (!response.has(Poco::Net::HTTPMessage::CONTENT_LENGTH))
        return new (std::nothrow)
            CHttpResponseBodyFetcherRawContent(session, surplus, Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH);

    // Only a plain decimal number that fits is a length; anything else is never guessed at.
    const std::string text = Poco::trim(response.get(Poco::Net::HTTPMessage::CONTENT_LENGTH));
    Poco::UInt64 length = 0;
    const bool usable = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
                        Poco::NumberParser::tryParseUnsigned64(text, length) &&
                        length <= static_cast<Poco::UInt64>(std::numeric_limits<std::int64_t>::max());
    return new (std::nothrow)
        CHttpResponseBodyFetcherRawContent(session, surplus, usable ? static_cast<std::int64_t>(length) : 0, !usable);
}

} // namespace bm_transfers
