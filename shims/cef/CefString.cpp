/*
 * Conversions between UTF-8, UTF-16 and wide text, all going through a string of whole code
 * points. One helper decodes the source form, another encodes the target form, and both kinds swap
 * invalid values for U+FFFD, so bad input never raises an error. The constructors here use them to
 * fill m_text with UTF-16, and ToString and ToWString run the opposite way from m_text. The
 * helpers keep no state between calls.
 */
#include "shims/cef/CefString.h"

#include <cstdint>

namespace
{

const char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Decodes UTF-8 one code point at a time; an ill-formed sequence (overlong, surrogate, beyond
// U+10FFFF, truncated) yields one replacement and resumes at the next byte that may start a sequence.
std::u32string decodeUtf8(const std::string& in)
{
    std::u32string out;
    // Each code point uses at least one byte, so the byte count is an upper bound and the string
    // does not grow again.
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size())
    {
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80)
        {
            out.push_back(lead);
            ++i;
            continue;
        }
        // `extra` is the number of continuation bytes due, `cp` starts with the payload bits of
        // the lead, and `min` is the smallest value that needs this length, used below to refuse
        // overlong forms.
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // Starts at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80, which belong
        // in one byte.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        }
        else
        {
            // A stray continuation byte, 0xC0, 0xC1 or anything from 0xF5 up gives one replacement
            // per byte.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j <= extra && i + j < in.size(); ++j)
        {
            const unsigned char next = static_cast<unsigned char>(in[i + j]);
            if ((next & 0xC0) != 0x80)
                break;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (next & 0x3F);
        }
        // `j <= extra` means the loop stopped early, at a wrong byte or the end of input. The
        // other tests catch complete but forbidden sequences: E0 80 80 gives 0, below 0x800; ED A0
        // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
        if (j <= extra || cp < min || cp > 0x10FFFF || isSurrogate(cp))
        {
            out.push_back(kReplacement);
            // Skips the lead and the continuation bytes read, but not the byte that broke the
            // sequence: E2 41 yields a replacement and then 'A'. `j` is at least 1, so the loop
            // moves on.
            i += j;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::u16string toUtf16(const std::u32string& points)
{
    std::u16string out;
    out.reserve(points.size());
    for (char32_t cp : points)
    {
        // Wide text arrives here unchecked from fromWide, so its invalid values are replaced at
        // this point.
        if (cp > 0x10FFFF || isSurrogate(cp))
            cp = kReplacement;
        if (cp >= 0x10000)
        {
            // Leaves 20 bits, split ten and ten: U+1F600 becomes 0xF600, giving 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
        else
            out.push_back(static_cast<char16_t>(cp));
    }
    return out;
}

// Pairs surrogates; a lone half becomes a replacement.
std::u32string decodeUtf16(const std::u16string& in)
{
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const char32_t c = in[i];
        // The bounds test must come before in[i + 1] is read. A high half with no low half after
        // it is replaced alone, and the next unit is decoded on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF)
        {
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            ++i;
        }
        else if (isSurrogate(c))
            out.push_back(kReplacement);
        else
            out.push_back(c);
    }
    return out;
}

std::string encodeUtf8(const std::u32string& points)
{
    std::string out;
    out.reserve(points.size());
    for (char32_t cp : points)
    {
        if (cp > 0x10FFFF || isSurrogate(cp))
            cp = kReplacement;
        if (cp < 0x80)
            out.push_back(static_cast<char>(cp));
        else if (cp < 0x800)
        {
            // The bits are cut into groups of six from the low end: U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else if (cp < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u32string fromWide(const std::wstring& wide)
{
    std::u32string out;
    out.reserve(wide.size());
    // Each wide character counts as one code point; a negative one turns into a huge unsigned
    // value, which toUtf16 then replaces.
    for (wchar_t c : wide)
        out.push_back(static_cast<char32_t>(static_cast<std::uint32_t>(c)));
    return out;
}

} // namespace

namespace cef_shim
{

std::u16string utf8ToUtf16(const std::string& utf8)
{
    return toUtf16(decodeUtf8(utf8));
}

std::string utf16ToUtf8(const std::u16string& utf16)
{
    return encodeUtf8(decodeUtf16(utf16));
}

} // namespace cef_shim

CefString::CefString(const std::string& utf8) : m_text(cef_shim::utf8ToUtf16(utf8)) {}

// Null gives an empty string; otherwise the text ends at the first zero byte, while the
// std::string constructor keeps embedded zeros.
CefString::CefString(const char* utf8) : CefString(std::string(utf8 ? utf8 : "")) {}

CefString::CefString(const std::wstring& wide) : m_text(toUtf16(fromWide(wide))) {}

CefString::CefString(const wchar_t* wide) : CefString(std::wstring(wide ? wide : L"")) {}

std::string CefString::ToString() const
{
    // A lone surrogate half held in m_text is replaced only in the result; m_text stays as it is.
    return cef_shim::utf16ToUtf8(m_text);
}

std::wstring CefString::ToWString() const
{
    std::wstring out;
    // Decoding first turns a surrogate pair into one code point, and so one output element.
    for (char32_t cp : decodeUtf16(m_text))
        out.push_back(static_cast<wchar_t>(cp));
    return out;
}
