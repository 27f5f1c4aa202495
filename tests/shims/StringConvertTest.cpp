/*
 * Checks conversion between UTF-8 and wide strings in both directions, with malformed input
 * replaced rather than rejected. The tables expect one wchar_t per code point, so they need a
 * wchar_t wide enough for values such as 0x1F600.
 */
#include "shims/bmt-core/StringConvert.h"

#include <gtest/gtest.h>

using bm_transfers::string_convert::StringToWstring;
using bm_transfers::string_convert::WStringToString;

namespace
{

struct DecodeCase
{
    const char* name;
    std::string utf8;
    std::wstring wide;
};

// U+FFFD, the Unicode replacement character, expected wherever input cannot be decoded.
const wchar_t R = 0xFFFD;

} // namespace

TEST(StringConvert, DecodesWellFormedAndReplacesMalformedUtf8)
{
    // The number of replacements matters as well: a cut-off E2 82 gives one for both bytes, while
    // C0 AF gives two. The explicit length of 3 keeps the text after the embedded NUL.
    const DecodeCase cases[] = {
        {"empty", "", L""},
        {"ascii", "abc 123", L"abc 123"},
        {"two-byte", "\xC3\xA9", std::wstring(1, 0xE9)},
        {"three-byte", "\xE2\x82\xAC", std::wstring(1, 0x20AC)},
        {"four-byte", "\xF0\x9F\x98\x80", std::wstring(1, 0x1F600)},
        {"truncated at end", "a\xE2\x82", std::wstring{L'a', R}},
        {"truncated before ascii", "\xE2\x82z", std::wstring{R, L'z'}},
        {"lone continuation", "\x80x", std::wstring{R, L'x'}},
        {"overlong two-byte slash", "\xC0\xAF", std::wstring{R, R}},
        {"overlong three-byte", "\xE0\x80\xAF", std::wstring{R}},
        {"surrogate", "\xED\xA0\x80", std::wstring{R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::wstring{R}},
        {"invalid lead", "\xFF", std::wstring{R}},
        {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases)
    {
        std::wstring out = L"old";
        StringToWstring(c.utf8, out);
        EXPECT_EQ(out, c.wide) << c.name;
    }
}

TEST(StringConvert, EncodesAndRoundTrips)
{
    const std::wstring samples[] = {L"", L"plain", std::wstring{0xE9, 0x20AC, 0x1F600, L'/'}};
    for (const auto& wide : samples)
    {
        std::string utf8;
        WStringToString(wide, utf8);
        std::wstring back;
        StringToWstring(utf8, back);
        EXPECT_EQ(back, wide);
    }
    std::string utf8;
    WStringToString(std::wstring{0x1F600}, utf8);
    EXPECT_EQ(utf8, "\xF0\x9F\x98\x80");
    // A surrogate and a value past U+10FFFF have no valid UTF-8 form, so each is written as EF BF
    // BD, the encoding of U+FFFD.
    WStringToString(std::wstring{static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}, utf8);
    EXPECT_EQ(utf8, "\xEF\xBF\xBD\xEF\xBF\xBD");
}
