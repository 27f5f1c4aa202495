/*
 * Small string helpers for splitting text and appending a character.
 */
#include "bm-transfers/Foundation/StringUtils.h"

namespace bm_transfers
{
namespace string_utils
{

void split(const std::string& text, char delimiter, std::vector<std::string>& out)
{
    std::string::size_type start = 0;
    // "a,,b" gives "a" and "b": start 0 finds the comma at 1, start 2 finds an empty piece and
    // skips it, start 3 runs to the end at 4, and start 5 ends the loop.
    while (start <= text.size())
    {
        std::string::size_type end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string operator+(const std::string& text, char c)
{
    std::string result(text);
    result.push_back(c);
    return result;
}

std::string operator+=(std::string& text, char c)
{
    return string_utils::operator+(static_cast<const std::string&>(text), c);
}

std::string operator+=(const std::string& text, char c)
{
    return string_utils::operator+(text, c);
}

} // namespace string_utils
} // namespace bm_transfers
