#include "bm-transfers/Http/HttpResponseHead.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <istream>
#include <limits>
#include <vector>

namespace bm_transfers
{
namespace http_head
{

namespace
{

// Longer than any status line a server sends; Poco allows a reason of 512 bytes.
const std::size_t kMaxStatusLineBytes = 1024;
// Empty lines tolerated before the status line (a body's stray CR LF).
const int kMaxLeadingEmptyLines = 4;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one line without its LF and a CR before it; false at the end of the stream or past the limit.
bool readLine(std::istream& in, std::string& line)
{
    line.clear();
    for (;;)
    {
        const int ch = in.get();
        if (ch == std::char_traits<char>::eof())
            return false;
        if (ch == '\n')
            break;
        if (line.size() >= kMaxStatusLineBytes)
            throw Poco::Net::MessageException("HTTP status line too long");
        line += static_cast<char>(ch);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// A status Poco names; only those may be stored in its status enumeration, whose range ends at 511.
bool isNamedStatus(int status)
{
    return status >= 100 && status <= 511 &&
           Poco::Net::HTTPResponse::getReasonForStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status)) !=
               Poco::Net::HTTPResponse::HTTP_REASON_UNKNOWN;
}

// The elements of every field of this name, comma-separated lists split, blanks trimmed, empty elements
// dropped. `present` tells whether any such field exists at all.
std::vector<std::string> listElements(const Poco::Net::HTTPResponse& response, const std::string& name, bool& present)
{
    std::vector<std::string> elements;
    present = false;
    for (const auto& field : response)
    {
        if (Poco::icompare(field.first, name) != 0)
            continue;
        present = true;
        std::size_t start = 0;
        const std::string& value = field.second;
        for (;;)
        {
            const std::size_t comma = value.find(',', start);
            const std::string element =
                Poco::trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!element.empty())
                elements.push_back(element);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return elements;
}

bool parseDecimal(const std::string& text, std::uint64_t& value)
{
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    value = 0;
    if (text.empty())
        return false;
    for (char c : text)
    {
        if (!isDigit(c))
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

} // namespace

std::size_t findHeadEnd(const std::string& text, std::size_t& lineStart)
{
    for (std::size_t lf = text.find('\n', lineStart); lf != std::string::npos; lf = text.find('\n', lineStart))
    {
        std::size_t length = lf - lineStart;
        if (length > 0 && text[lf - 1] == '\r')
            --length;
        const bool leading = text.find_first_not_of("\r\n") >= lf;
        lineStart = lf + 1;
        // Empty lines before the status line start no head; the first empty line after it ends the head.
        if (length == 0 && !leading)
            return lineStart;
    }
    return std::string::npos;
}

void readResponseHead(std::istream& in, Poco::Net::HTTPResponse& response)
{
    std::string line;
    int empty = 0;
    do
    {
        if (!readLine(in, line))
            throw Poco::Net::MessageException("No HTTP response head");
    } while (line.empty() && ++empty <= kMaxLeadingEmptyLines);

    // HTTP-version SP status-code SP [ reason-phrase ]
    const std::size_t space = line.find(' ');
    const std::string version = line.substr(0, space);
    if (space == std::string::npos || version.size() != 8 || version.compare(0, 7, "HTTP/1.") != 0 ||
        !isDigit(version[7]))
        throw Poco::Net::MessageException("No HTTP/1.x status line");
    const std::size_t codeStart = line.find_first_not_of(' ', space);
    if (codeStart == std::string::npos || codeStart + 3 > line.size() || !isDigit(line[codeStart]) ||
        !isDigit(line[codeStart + 1]) || !isDigit(line[codeStart + 2]) ||
        (codeStart + 3 < line.size() && line[codeStart + 3] != ' '))
        throw Poco::Net::MessageException("Invalid HTTP status code");
    const int status = std::stoi(line.substr(codeStart, 3));
    if (status < 100 || status > 599)
        throw Poco::Net::MessageException("HTTP status outside 100-599");
    const std::size_t reasonStart = line.find_first_not_of(' ', codeStart + 3);
    const std::string reason = reasonStart == std::string::npos ? std::string() : line.substr(reasonStart);
    if (reason.find('\r') != std::string::npos)
        throw Poco::Net::MessageException("Bare CR in the HTTP status line");

    int taken = status;
    if (!isNamedStatus(status))
    {
        taken = status / 100 * 100;
        BM_LOG_WARNING("Unknown HTTP status " << status << " taken as " << taken);
    }

    response.clear();
    response.setVersion(version);
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(taken), reason);
    response.Poco::Net::MessageHeader::read(in);
}

bool getBodyFraming(const Poco::Net::HTTPResponse& response, BodyFraming& framing, std::uint64_t& length)
{
    length = 0;
    const int status = static_cast<int>(response.getStatus());
    if (status < 200 || status == 204 || status == 304)
    {
        framing = BodyFraming::NoBody;
        return true;
    }

    bool present = false;
    const std::vector<std::string> codings = listElements(response, "Transfer-Encoding", present);
    if (present)
    {
        // The library never asks for a coding; chunked framing is the only one it reads.
        if (codings.size() != 1 || Poco::icompare(codings.front(), "chunked") != 0)
        {
            BM_LOG_ERROR("Response has a transfer coding other than chunked");
            return false;
        }
        framing = BodyFraming::Chunked;
        return true;
    }

    const std::vector<std::string> lengths = listElements(response, "Content-Length", present);
    if (!present)
    {
        framing = BodyFraming::UntilClose;
        return true;
    }
    // Repeats of one value count once; differing values leave the body's end unknown.
    bool first = true;
    for (const std::string& text : lengths)
    {
        std::uint64_t value = 0;
        if (!parseDecimal(text, value) || (!first && value != length))
        {
            BM_LOG_ERROR("Response has an unusable Content-Length");
            return false;
        }
        length = value;
        first = false;
    }
    if (first)
    {
        BM_LOG_ERROR("Response has an unusable Content-Length");
        return false;
    }
    framing = BodyFraming::Length;
    return true;
}

} // namespace http_head
} // namespace bm_transfers
