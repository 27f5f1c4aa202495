/*
 * Checks CefString's conversions between UTF-8, UTF-16 and wide text, including malformed input.
 */
#include "shims/cef/CefString.h"

#include <gtest/gtest.h>

TEST(CefString, ConvertsBetweenUtf8AndUtf16)
{
    struct Case
    {
        const char* name;
        std::string utf8;
        std::u16string utf16;
        // Differs from utf8 where the input is malformed: the cut-off "a\xE2\x82" becomes "a" and
        // one U+FFFD, which is written back as the three bytes EF BF BD.
        std::string back;
    };
    const Case cases[] = {
        {"empty", "", u"", ""},
        {"ascii", "{\"method\":\"x\"}", u"{\"method\":\"x\"}", "{\"method\":\"x\"}"},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        {"beyond the basic plane", "\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"truncated sequence", "a\xE2\x82", u"a\uFFFD", "a\xEF\xBF\xBD"},
        {"overlong encoding", "\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD", "\xEF\xBF\xBD"},
        {"embedded nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
    {
        const CefString text(c.utf8);
        EXPECT_EQ(c.utf16, text.ToString16()) << c.name;
        EXPECT_EQ(c.back, text.ToString()) << c.name;
    }
}

TEST(CefString, LoneSurrogatesBecomeReplacementsAndWideTextRoundTrips)
{
    EXPECT_EQ("\xEF\xBF\xBDx", CefString(std::u16string{0xD800, u'x'}).ToString());
    EXPECT_EQ("x\xEF\xBF\xBD", CefString(std::u16string{u'x', 0xDC00}).ToString());
    // The cast keeps 0x1F600 whole because wchar_t has 32 bits on the Mac; with 16 bits it would
    // be cut to 0xF600.
    const std::wstring wide{L'a', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xE9)};
    EXPECT_EQ(wide, CefString(wide).ToWString());
    EXPECT_EQ("a\xF0\x9F\x98\x80\xC3\xA9", CefString(wide).ToString());
}
