/*
 * Checks how the content of a folder's metadata file turns into text and back. A test sets a
 * bucket id and properties on one object, takes the text from toString(), and compares it with
 * exact bytes or feeds it to fromString() on a second, fresh object, so that no value can pass
 * just by having stayed in memory. Malformed and oddly shaped input goes straight to fromString():
 * its result tells whether the text parsed, and the getters give an empty string where no usable
 * value was found.
 */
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
    // The properties are stored as one JSON string, not as a nested object, so toString() escapes
    // their quotes and backslashes once more: \"x\" in the properties becomes \\\"x\\\" in the
    // text.
    content.setBucketProps("{\"summary\":\"Caf\xC3\xA9 \\\"x\\\"\"}");
    const std::string text = content.toString();
    EXPECT_EQ(text, "{\"bucket\":{\"id\":\"b-42\"},\"properties\":\"{\\\"summary\\\":\\\"Caf\xC3\xA9 "
                    "\\\\\\\"x\\\\\\\"\\\"}\"}\n");

    CFolderMetadataFileContent back;
    ASSERT_TRUE(back.fromString(text));
    EXPECT_EQ(back.getBucketId(), "b-42");
    EXPECT_EQ(back.getBucketProps(), "{\"summary\":\"Caf\xC3\xA9 \\\"x\\\"\"}");
}

// Whatever bytes the service sent as the id and properties come back the same, so the folder still
// matches its bucket: texts that are no UTF-8, control bytes, quotes, NUL.
TEST_F(CFolderMetadataFileContentTest, EveryTextComesBackByteForByte)
{
    // The explicit length of 10 keeps the NUL and what follows it; built from the bare literal,
    // the string would end after "nul".
    const std::string texts[] = {
        "\x9f\xa3\x63",
        "\xc3",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        std::string("nul\0inside", 10),
        "\x01\x1f\x7f \"\\/",
        "\xf0\x9f\x98\x80 caf\xc3\xa9",
    };
    for (const std::string& text : texts)
    {
        CFolderMetadataFileContent content;
        content.setBucketId(text);
        content.setBucketProps(text);
        CFolderMetadataFileContent back;
        ASSERT_TRUE(back.fromString(content.toString())) << content.toString();
        EXPECT_EQ(back.getBucketId(), text) << content.toString();
        EXPECT_EQ(back.getBucketProps(), text) << content.toString();
    }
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
    // Parsing and having a bucket are separate results: {"bucket":{"id":7}} is valid JSON and
    // parses, but its id is no string and reads as "". Only the first value counts, so words after
    // it do no harm.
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
    // A refused text leaves the object null, just as a newly made one is.
    EXPECT_TRUE(deep.isNull());

    // A value of another shape can still be given a bucket.
    CFolderMetadataFileContent other;
    ASSERT_TRUE(other.fromString("[1]"));
    other.setBucketId("b");
    EXPECT_EQ(other.getBucketId(), "b");
}
