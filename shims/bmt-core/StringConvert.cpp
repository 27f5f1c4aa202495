/*
 * Converts between UTF-8 and wide strings that hold one code point per character, putting U+FFFD
 * in place of malformed input instead of failing. Both directions build a local string and swap it
 * into the target at the end, so earlier content is replaced, not appended to.
 */
#include "shims/bmt-core/StringConvert.h"

namespace bm_transfers
{
namespace string_convert
{
namespace
{

constexpr wchar_t kReplacement = 0xFFFD;

// Continuation bytes have the bit form 10xxxxxx: 0x82 passes, 0x41 and 0xE2 do not.
bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

void StringToWstring(const std::string& source, std::wstring& target)
{
    std::wstring out;
    // Enough for any input, since each byte yields at most one wide character.
    out.reserve(source.size());
    const std::size_t n = source.size();
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned char lead = static_cast<unsigned char>(source[i]);
        if (lead < 0x80)
        {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }

        // The lead byte gives the sequence length and the top bits of the value; minimum is the
        // smallest value that needs this length, and anything below it is an overlong form.
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            value = lead & 0x1F;
            minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            value = lead & 0x0F;
            minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        else
        {
            // A stray continuation byte or a lead byte that can only start an overlong form.
            out.push_back(kReplacement);
            ++i;
            continue;
        }

        std::size_t taken = 1;
        // Stops at the first byte that does not continue the sequence and leaves it for the next
        // round: E2 82 41 gives one U+FFFD for the first two bytes, then the letter A. For E2 82
        // AC the value goes 0x2, 0x82, 0x20AC.
        while (taken < length && i + taken < n && isContinuation(static_cast<unsigned char>(source[i + taken])))
        {
            value = (value << 6) | (static_cast<unsigned char>(source[i + taken]) & 0x3F);
            ++taken;
        }
        const bool complete = taken == length;
        // E0 80 80 fails on the minimum (0 is below 0x800), ED A0 80 is the surrogate 0xD800, and
        // F4 90 80 80 gives 0x110000, beyond the last code point.
        const bool valid = complete && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        out.push_back(valid ? static_cast<wchar_t>(value) : kReplacement);
        i += taken;
    }
    target.swap(out);
}

void WStringToString(const std::wstring& source, std::string& target)
{
    std::string out;
    out.reserve(source.size());
    for (wchar_t wc : source)
    {
        // Where wchar_t is signed, a negative value turns into a very large one here and so falls
        // under the range check.
        char32_t c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = kReplacement;
        if (c < 0x80)
        {
            out.push_back(static_cast<char>(c));
        }
        else if (c < 0x800)
        {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else if (c < 0x10000)
        {
            // The lead byte takes the top four bits and each following byte six: 0x20AC becomes E2
            // 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    target.swap(out);
}

} // namespace string_convert
} // namespace bm_transfers
