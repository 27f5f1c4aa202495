/*
 * Feeds JSON texts to the manifest parser and checks the parsed fields or the error code. One test
 * reads a valid manifest, the other goes through a table of texts that must be refused.
 */
#include "bm-transfers/Downloads/ManifestFileParser.h"

#include <gtest/gtest.h>

using namespace bm_transfers;

TEST(ManifestFileParserTest, ReadsPartsInDocumentOrder)
{
    ManifestFile manifest;
    // The size does not fit into 32 bits, the unknown key "other" must be ignored, and part 2
    // stands before part 1 to show that the parser does not sort.
    ASSERT_EQ(ManifestFileParser::parse("{\"eTag\":\"w-2\",\"other\":1,\"parts\":[{\"size\":5000000000,\"number\":2,"
                                        "\"eTag\":\"b\"},{\"size\":7,\"number\":1,\"eTag\":\"a\"}]}",
                                        manifest),
              DT_SUCCESS);
    EXPECT_EQ(manifest.eTag, "w-2");
    ASSERT_EQ(manifest.parts.size(), 2u);
    EXPECT_EQ(manifest.parts[0].size, 5000000000ULL);
    EXPECT_EQ(manifest.parts[0].number, 2u);
    EXPECT_EQ(manifest.parts[0].eTag, "b");
    EXPECT_EQ(manifest.parts[1].number, 1u);
}

TEST(ManifestFileParserTest, RefusesWhatIsNoManifest)
{
    // Empty text gives 1, the other refusals give 2. Most entries spoil one thing in a small
    // manifest: 4294967296, for instance, is one more than a 32-bit part number can hold. The long
    // run of unclosed brackets has to end in an error, not in exhausted stack space.
    const std::vector<std::pair<std::string, dt_error>> cases = {
        {"", 1},
        {"<Error><Code>AccessDenied</Code></Error>", 2},
        {"{\"eTag\":\"w\",\"parts\":{}}", 2},
        {"{\"eTag\":\"w\",\"parts\":[]}", 2},
        {"{\"eTag\":\"w\",\"parts\":[1]}", 2},
        {"{\"eTag\":\"w\",\"parts\":[{\"size\":1,\"number\":\"1\",\"eTag\":\"a\"}]}", 2},
        {"{\"eTag\":\"w\",\"parts\":[{\"size\":-1,\"number\":1,\"eTag\":\"a\"}]}", 2},
        {"{\"eTag\":\"w\",\"parts\":[{\"size\":1,\"number\":4294967296,\"eTag\":\"a\"}]}", 2},
        {"{\"eTag\":\"w\",\"parts\":[{\"size\":1,\"number\":1,\"eTag\":\"\"}]}", 2},
        {"{\"eTag\":\"w\",\"parts\":[{\"size\":1,\"number\":1}]}", 2},
        {"{\"parts\":[{\"size\":1,\"number\":1,\"eTag\":\"a\"}]}", 2},
        {"{\"eTag\":\"\",\"parts\":[{\"size\":1,\"number\":1,\"eTag\":\"a\"}]}", 2},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
         "[",
         2},
    };
    for (const auto& c : cases)
    {
        // Cut to 80 characters so that the bracket case does not flood a failure message.
        SCOPED_TRACE(c.first.substr(0, 80));
        ManifestFile manifest;
        EXPECT_EQ(ManifestFileParser::parse(c.first, manifest), c.second);
    }
}
