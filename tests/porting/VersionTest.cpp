/*
 * Pins the exact program version and the pattern of the system version, whose long and short forms
 * must be the same text here.
 */
#include "Porting/Version.h"

#include <gtest/gtest.h>

#include <regex>

TEST(Version, TextsHaveTheirFixedShape)
{
    std::string self;
    bm_transfers::version::getSelfVersion(self);
    EXPECT_EQ(self, "1.0.0");

    std::string os;
    std::string shortOs;
    bm_transfers::version::getOsVersion(os);
    bm_transfers::version::getOsVersionShort(shortOs);
    EXPECT_TRUE(std::regex_match(os, std::regex("Mac OS X [0-9]+\\.[0-9]+\\.[0-9]+"))) << os;
    EXPECT_EQ(shortOs, os);
}
