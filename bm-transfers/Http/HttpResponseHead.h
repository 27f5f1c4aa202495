#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace Poco
{
namespace Net
{
class HTTPResponse;
} // namespace Net
} // namespace Poco

namespace bm_transfers
{
namespace http_head
{

// Offset of the first byte after the empty line that ends a response head in `text`, whether its lines
// end in CR LF or in a bare LF; npos while that line has not arrived. `lineStart` is where the search
// resumes (0 at first) and is moved on, so a head that arrives in pieces is scanned once.
std::size_t findHeadEnd(const std::string& text, std::size_t& lineStart);

// Reads a response head (status line and header fields) into `response`, which is cleared first. A
// status of a known class that Poco does not name is taken as that class's x00. Throws
// Poco::Net::MessageException for a head this library cannot use: no HTTP/1.x status line, a status
// outside 100-599, a malformed or over-long field, more fields than Poco's limit.
void readResponseHead(std::istream& in, Poco::Net::HTTPResponse& response);

// How a response's body is delimited.
enum class BodyFraming
{
    NoBody,     // 1xx, 204 and 304
    Chunked,    // Transfer-Encoding: chunked, whatever Content-Length says
    Length,     // Content-Length
    UntilClose, // neither: the body ends when the peer closes
};

// The framing of a response head's body and, for Length, the length. False for a framing no reader
// can trust: a transfer coding other than a lone "chunked", Content-Length values that differ or are
// not plain decimal numbers.
bool getBodyFraming(const Poco::Net::HTTPResponse& response, BodyFraming& framing, std::uint64_t& length);

} // namespace http_head
} // namespace bm_transfers
