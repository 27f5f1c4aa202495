#include "bm-transfers/Files/CFolderMetadataFileContent.h"
#include "tests/transfers/Files/WatchTestSupport.h"

#include <gtest/gtest.h>

using namespace bm_transfers;

namespace
{
class CFolderMetadataFileContentTest : public files_test::LoggedTest
{
};
} // namespace

TEST_F(CFolderMetadataFileContentTest, WritesOneCompactLineAndReadsItBack)
{
    CFolderMetadataFileContent content;
    EXPECT_TRUE(content.isNull());
    EXPECT_EQ(content.getBucketId(), "");
    content.setBucketId("b-42");
    content.setBucketProps("{\"summary\":\"Caf\xC3\xA9 \\\"x\\\"\"}");
    const std::string text = content.toString();
    EXPECT_EQ(text, "{\"bucket\":{\"id\":\"b-42\"},\"properties\":\"{\\\"summary\\\":\\\"Caf\\u00e9 "
                    "\\\\\\\"x\\\\\\\"\\\"}\"}\n");

    CFolderMetadataFileContent back;
    ASSERT_TRUE(back.fromString(text));
    EXPECT_EQ(back.getBucketId(), "b-42");
    EXPECT_EQ(back.getBucketProps(), "{\"summary\":\"Caf\xC3\xA9 \\\"x\\\"\"}");
}

TEST_F(CFolderMetadataFileContentTest, EmptyPropertiesAreLoggedAndLeftOut)
{
    CFolderMetadataFileContent content;
    content.setBucketId("b");
    content.setBucketProps("");
    EXPECT_EQ(content.toString(), "{\"bucket\":{\"id\":\"b\"}}\n");
    EXPECT_NE(logText().find("[Information] [FolderMetadataFile] Bucket properties specified is an empty string"),
              std::string::npos)
        << logText();
}

TEST_F(CFolderMetadataFileContentTest, ReadsTheFirstValueAndRefusesWhatIsNoJson)
{
    struct Case
    {
        const char* text;
        bool parses;
        const char* bucketId;
    } cases[] = {
        {"", false, ""},
        {"   \n", false, ""},
        {"{\"bucket\":", false, ""},
        {"not json", false, ""},
        {"{\"bucket\":{\"id\":\"b\"}}\ntrailing words", true, "b"},
        {"{\"bucket\":{\"id\":7}}", true, ""},
        {"{\"bucket\":\"b\"}", true, ""},
        {"[1,2]", true, ""},
        {"42", true, ""},
        {"{}", true, ""},
    };
    for (const Case& c : cases)
    {
        CFolderMetadataFileContent content;
        EXPECT_EQ(content.fromString(c.text), c.parses) << c.text;
        EXPECT_EQ(content.getBucketId(), c.bucketId) << c.text;
        EXPECT_EQ(content.getBucketProps(), "") << c.text;
    }

    // Deep nesting is refused, not a crash.
    CFolderMetadataFileContent deep;
    EXPECT_FALSE(deep.fromString(std::string(100000, '[')));
    EXPECT_TRUE(deep.isNull());

    // A value of another shape can still be given a bucket.
    CFolderMetadataFileContent other;
    ASSERT_TRUE(other.fromString("[1]"));
    other.setBucketId("b");
    EXPECT_EQ(other.getBucketId(), "b");
}
