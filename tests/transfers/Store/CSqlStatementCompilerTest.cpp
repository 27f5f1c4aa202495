/*
 * Checks how SQL text and bound values are built up side by side in a CSqlQuery, without a
 * database. Values streamed into a CSqlStatementCompiler, or passed as a set to
 * combineDbStringFromList, leave only question marks in the text and are appended to the query's
 * value list in the same order.
 */
#include "bm-transfers/Store/CSqlStatementCompiler.h"
#include "bm-transfers/Store/CSqlQuery.h"
#include "bm-transfers/Store/DbQueryHelper.h"

#include <gtest/gtest.h>

#include <limits>

using namespace bm_transfers;

TEST(CSqlStatementCompilerTest, TuplesHoldPlaceholdersAndTheValuesAreBoundInOrder)
{
    CSqlQuery query("INSERT INTO T VALUES");
    {
        CSqlStatementCompiler tuple(query, CSqlStatementCompiler::INSERT_VALUES);
        tuple << std::string("x'); DROP TABLE T;--") << std::numeric_limits<unsigned long long>::max()
              << std::wstring(L"\u00fc") << CSqlStatementCompiler::END_OF_TUPLE;
    }
    // The comma between tuples is the caller's job; the compiler writes just the parenthesized
    // part.
    query.append(",");
    {
        CSqlStatementCompiler tuple(query, CSqlStatementCompiler::INSERT_VALUES);
        tuple << 5ULL << CSqlStatementCompiler::END_OF_TUPLE;
    }
    EXPECT_EQ(query.text(), "INSERT INTO T VALUES(?,?,?),(?)");
    ASSERT_EQ(query.values().size(), 4u);
    EXPECT_EQ(std::get<std::string>(query.values()[0]), "x'); DROP TABLE T;--");
    // Values are held as signed 64-bit integers, so the largest unsigned number keeps its bits and
    // reads as -1.
    EXPECT_EQ(std::get<std::int64_t>(query.values()[1]), -1);
    // Wide text is stored as UTF-8: the single character U+00FC becomes the two bytes C3 BC.
    EXPECT_EQ(std::get<std::string>(query.values()[2]), "\xC3\xBC");
    EXPECT_EQ(std::get<std::int64_t>(query.values()[3]), 5);
}

TEST(CSqlStatementCompilerTest, AnUnsupportedStatementTypeThrowsAndWritesNothing)
{
    CSqlQuery query("INSERT INTO T VALUES");
    // The constructor itself throws, before it touches the query, so the text stays usable.
    EXPECT_THROW(CSqlStatementCompiler(query, static_cast<CSqlStatementCompiler::StatementType>(1)),
                 CSqlStatementCompiler::UnsupportedStatementException);
    EXPECT_EQ(query.text(), "INSERT INTO T VALUES");
    try
    {
        CSqlStatementCompiler(query, static_cast<CSqlStatementCompiler::StatementType>(2));
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), "Statement type is not supported");
    }
}

TEST(CSqlStatementCompilerTest, ListsBecomeOnePlaceholderPerElementInSetOrder)
{
    struct Case
    {
        std::set<std::string> values;
        std::string text;
    };
    // The closing parenthesis is missing on purpose, since the helper adds only placeholders and
    // separators. An empty set adds nothing at all.
    const Case cases[] = {
        {{}, "IN ("},
        {{"only"}, "IN (?"},
        {{"b", "a'b", "c"}, "IN (?,?,?"},
    };
    for (const Case& c : cases)
    {
        CSqlQuery query("IN (");
        db_query_helper::combineDbStringFromList(c.values, query);
        EXPECT_EQ(query.text(), c.text);
        ASSERT_EQ(query.values().size(), c.values.size());
        std::size_t i = 0;
        // Walks the set in its sorted order, so the third case expects "a'b", "b", "c" and not the
        // order written above.
        for (const std::string& v : c.values)
            EXPECT_EQ(std::get<std::string>(query.values()[i++]), v);
    }
}
