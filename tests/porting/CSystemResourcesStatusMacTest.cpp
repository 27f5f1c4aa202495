/*
 * Checks how available memory is worked out from a memory statistics text. The fixture's query()
 * writes a text to a temporary file, points the shim at it and asks a newly created status object;
 * the last test leaves the source alone and asks the running system.
 */
#include "Porting/ISystemResourcesStatus.h"
#include "shims/macos/MemoryStatistics.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace bm_transfers;

namespace
{

class CSystemResourcesStatusMacTest : public ::testing::Test
{
protected:
    // Stops the shim from pointing into m_dir, whose directory belongs to the fixture and goes
    // away with it after this call.
    void TearDown() override { macos_shim::setMemInfoSource(""); }

    bool query(const std::string& memInfo, ISystemResourcesStatus::MemoryInfo& info)
    {
        const std::string path = m_dir.file("meminfo");
        bremmel_test::writeFile(path, memInfo);
        macos_shim::setMemInfoSource(path);
        std::unique_ptr<ISystemResourcesStatus> status(ISystemResourcesStatus::create());
        return status->getMemoryInfo(info);
    }

    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(CSystemResourcesStatusMacTest, AvailableMemoryIsFreePlusInactiveInBytes)
{
    ISystemResourcesStatus::MemoryInfo info;
    // Only MemFree and Inactive may count: 131072 + 262144 = 393216 kB, times 1024 gives 402653184
    // bytes. MemAvailable and Inactive(anon) are there to catch a parser that picks the wrong line
    // or matches by prefix.
    ASSERT_TRUE(query("MemTotal:       16000000 kB\n"
                      "MemFree:          131072 kB\n"
                      "MemAvailable:    9999999 kB\n"
                      "Active:          2000000 kB\n"
                      "Inactive:         262144 kB\n"
                      "Active(anon):     100000 kB\n"
                      "Inactive(anon):    50000 kB\n",
                      info));
    EXPECT_EQ(info.availableMemory, (131072ULL + 262144ULL) * 1024ULL);
}

TEST_F(CSystemResourcesStatusMacTest, AFailedQueryAnswersFalseAndLeavesTheRecord)
{
    const char* const broken[] = {
        "MemFree: 131072 kB\n",                 // no inactive pages
        "Inactive: 131072 kB\n",                // no free pages
        "MemFree: lots\nInactive: 131072 kB\n", // unreadable count
        "",                                     // empty source
    };
    for (const char* text : broken)
    {
        ISystemResourcesStatus::MemoryInfo info;
        // A recognisable value, so a failing query that writes a partial sum or a zero is noticed.
        info.availableMemory = 7;
        EXPECT_FALSE(query(text, info)) << text;
        EXPECT_EQ(info.availableMemory, 7U) << text;
    }

    // Nothing writes this file, so the source cannot be opened at all, unlike the broken texts
    // above.
    macos_shim::setMemInfoSource(m_dir.file("missing"));
    std::unique_ptr<ISystemResourcesStatus> status(ISystemResourcesStatus::create());
    ISystemResourcesStatus::MemoryInfo info;
    EXPECT_FALSE(status->getMemoryInfo(info));
}

TEST_F(CSystemResourcesStatusMacTest, TheRealSystemAnswers)
{
    std::unique_ptr<ISystemResourcesStatus> status(ISystemResourcesStatus::create());
    ISystemResourcesStatus::MemoryInfo info;
    ASSERT_TRUE(status->getMemoryInfo(info));
    EXPECT_GT(info.availableMemory, 0U);
}
