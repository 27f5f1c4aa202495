/*
 * Converts text to and from percent-encoded form and splits query strings into a map. Both
 * directions work byte by byte, so UTF-8 text is carried as its single bytes. parseQuery cuts at
 * the raw separators first and decodes each piece afterwards, which keeps an encoded "&" or "="
 * inside its name or value.
 */
#include "tools/fake-service/PercentCoding.h"

namespace fake_service
{

namespace
{

// Gives 0 to 15, or -1 for a character that is no hex digit, which percentDecode takes as a
// malformed escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string percentEncode(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned, bytes from 0x80 up keep c >> 4 within the digits table: 0xE9 becomes
    // "%E9".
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

std::string percentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // An escape needs two characters after the "%", so a "%4" at the end of the text is copied
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0)
            {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::map<std::string, std::string> parseQuery(const std::string& query)
{
    std::map<std::string, std::string> result;
    std::size_t start = 0;
    while (start <= query.size())
    {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty())
        {
            const std::size_t eq = pair.find('=');
            if (eq == std::string::npos)
                result[percentDecode(pair)] = "";
            else
                result[percentDecode(pair.substr(0, eq))] = percentDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return result;
}

} // namespace fake_service
