/*
 * Checks how CZendeskUrlGenerator::getFileUploadUrl builds the upload address: reserved
 * characters, spaces and bytes outside ASCII in the file name must come out percent-encoded, so
 * that the name stays a single query value.
 */
#include "bm-transfers/Zendesk/CZendeskUrlGenerator.h"

#include <gtest/gtest.h>

using bm_transfers::CZendeskUrlGenerator;

TEST(CZendeskUrlGeneratorTest, FileNameIsOneEncodedQueryValue)
{
    struct Case
    {
        const char* name;
        const char* expected;
    } cases[] = {
        {"app_files.zip", "https://help.example/api/v2/uploads.json?filename=app_files.zip"},
        {"my report.zip", "https://help.example/api/v2/uploads.json?filename=my%20report.zip"},
        {"a&b=c?#d/e+f.zip", "https://help.example/api/v2/uploads.json?filename=a%26b%3Dc%3F%23d%2Fe%2Bf.zip"},
        {"caf\xc3\xa9.zip", "https://help.example/api/v2/uploads.json?filename=caf%C3%A9.zip"},
    };
    for (const Case& c : cases)
    {
        // Starting from other text shows that the call replaces the string instead of appending to
        // it.
        std::string url = "stale";
        CZendeskUrlGenerator::getFileUploadUrl("https://help.example", c.name, url);
        EXPECT_EQ(url, c.expected) << c.name;
    }
}
