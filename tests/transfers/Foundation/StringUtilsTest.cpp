/*
 * Checks small helpers: split adds pieces to what the output vector already holds and drops the
 * empty ones, the character operators return new strings, and exception texts start with a fixed
 * prefix.
 */
#include "bm-transfers/Foundation/CBmTransfersException.h"
#include "bm-transfers/Foundation/StringUtils.h"

#include <gtest/gtest.h>

using namespace bm_transfers;

TEST(StringUtilsTest, SplitAppendsTheNonEmptyPieces)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,,b,", {"a", "b"}}, {",a", {"a"}}, {"", {}}, {",,,", {}}, {"abc", {"abc"}}, {"a,b,c", {"a", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        // The vector starts with one element so that a split that cleared its output would fail:
        // "a,,b," has to give kept, a, b.
        std::vector<std::string> out{"kept"};
        string_utils::split(c.text, ',', out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

TEST(StringUtilsTest, CharacterOperatorsMakeNewStringsAndLeaveTheirOperand)
{
    std::string text = "ab";
    const std::string constant = "xy";
    EXPECT_EQ(string_utils::operator+(text, 'c'), "abc");
    // Here += returns the longer string without storing it in its left operand, which is why it
    // also accepts the constant below and text is still "ab" at the end.
    EXPECT_EQ(string_utils::operator+=(text, 'c'), "abc");
    EXPECT_EQ(string_utils::operator+=(constant, 'z'), "xyz");
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(constant, "xy");
}

TEST(CBmTransfersExceptionTest, TextsCarryTheLibraryPrefix)
{
    EXPECT_STREQ(CBmTransfersException("disk full").what(), "bm-transfers exception: disk full");
    const CInvalidParamException invalid("f", "p");
    EXPECT_STREQ(invalid.what(), "bm-transfers exception: Invalid argument in function: f, param: p");
    try
    {
        throw CInvalidParamException("open", "path");
    }
    catch (const CBmTransfersException& e)
    {
        EXPECT_NE(std::string(e.what()).find("open, param: path"), std::string::npos);
    }
}
