/*
 * Sets file times and the hidden flag through the modifier, then reads the file back with stat or
 * as text to see what really changed. A modifier is told its path by OpenFile before it can set a
 * time, while hiding is a static call that takes the path directly.
 */
#include "Porting/IFileAttributesModifier.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

using namespace bm_transfers;

namespace
{

struct stat statOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

} // namespace

TEST(CFileAttributesModifierMac, ModificationTimeIsCutToWholeSeconds)
{
    bremmel_test::TempDir dir;
    const std::string path = dir.file("done.bin");
    bremmel_test::writeFile(path, "x");
    std::unique_ptr<IFileAttributesModifier> modifier(IFileAttributesModifier::create());
    ASSERT_TRUE(modifier);
    EXPECT_FALSE(modifier->SetModificationTime(1500)) << "no path yet";

    // Milliseconds are divided by 1000 and the rest is dropped, not rounded: 999 gives 0 and
    // 1700000000999 gives 1700000000, where rounding would give 1 and 1700000001.
    const struct
    {
        unsigned long long ms;
        time_t seconds;
    } cases[] = {{1500, 1}, {999, 0}, {1700000000999ULL, 1700000000}};
    ASSERT_TRUE(modifier->OpenFile(path));
    for (const auto& c : cases)
    {
        ASSERT_TRUE(modifier->SetModificationTime(c.ms)) << c.ms;
        const struct stat info = statOf(path);
        EXPECT_EQ(info.st_mtim.tv_sec, c.seconds) << c.ms;
        EXPECT_EQ(info.st_mtim.tv_nsec, 0) << c.ms;
        EXPECT_EQ(info.st_atim.tv_sec, c.seconds) << c.ms;
    }
    EXPECT_TRUE(modifier->SetCreationTime(1500));
    modifier->CloseFile();

    // The failure is expected from setting the time, not from OpenFile, which succeeds for a path
    // where no file exists.
    ASSERT_TRUE(modifier->OpenFile(dir.file("missing")));
    EXPECT_FALSE(modifier->SetModificationTime(1500));
}

TEST(CFileAttributesModifierMac, HidingKeepsTheFileAndFailsForAMissingOne)
{
    bremmel_test::TempDir dir;
    const std::string path = dir.file(".bremmel");
    bremmel_test::writeFile(path, "{}");
    EXPECT_TRUE(IFileAttributesModifier::SetHidden(path, true));
    EXPECT_EQ(bremmel_test::readFile(path), "{}");
    EXPECT_FALSE(IFileAttributesModifier::SetHidden(dir.file("missing"), true));
}
