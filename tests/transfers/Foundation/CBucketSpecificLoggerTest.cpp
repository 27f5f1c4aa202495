/*
 * Checks the text that a bucket logger puts before its messages, both when built with values and
 * when configured later.
 */
#include "bm-transfers/Foundation/CBucketSpecificLogger.h"

#include <gtest/gtest.h>

using namespace bm_transfers;

TEST(CBucketSpecificLoggerTest, PrefixNamesWhatIsSet)
{
    struct Case
    {
        const char* bucket;
        uint32_t group;
        const char* file;
        int channel;
        const char* prefix;
    };
    // An empty file or a channel of -1 is left out, while channel 0 is printed. Without a bucket
    // the whole prefix is empty, even if the other fields are set.
    const Case cases[] = {
        {"b", 7, "f", 2, "[b[7]: f: 2] "},
        {"b", 7, "", -1, "[b[7]] "},
        {"b", 3, "", 0, "[b[3]: 0] "},
        {"b", 3, "f", -1, "[b[3]: f] "},
        {"b", UINT32_MAX, "", -1, "[b[4294967295]] "},
        {"", 7, "f", 2, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBucketSpecificLogger(c.bucket, c.group, c.file, c.channel).getMessagePrefix(), c.prefix)
            << c.prefix;
}

TEST(CBucketSpecificLoggerTest, StartsEmptyAndConfigureReplacesEveryField)
{
    CBucketSpecificLogger logger;
    EXPECT_EQ(logger.getMessagePrefix(), "");
    logger.configure("bucket", 1, "file", 4);
    EXPECT_EQ(logger.getMessagePrefix(), "[bucket[1]: file: 4] ");
    logger.configure("other", 2, "", -1);
    EXPECT_EQ(logger.getMessagePrefix(), "[other[2]] ");
}
