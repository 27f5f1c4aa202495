#include "bm-transfers/Files/OsSafeFilenames.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace bm_transfers;

TEST(OsSafeFilenames, NamesLoseTheCharactersThePlatformForbids)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a:b:c", "a b c"}, {"plain.txt", "plain.txt"}, {"::", "  "}, {"", ""}, {"x/y", "x/y"}};
    for (const auto& c : cases)
    {
        std::string name = c.first;
        os_safe_filenames::replaceUnsafeChars(name);
        EXPECT_EQ(name, c.second) << c.first;
    }
    std::wstring wide = L"caf\u00e9:menu";
    os_safe_filenames::replaceUnsafeChars(wide);
    EXPECT_EQ(wide, L"caf\u00e9 menu");
}

TEST(OsSafeFilenames, PathsFromTheServiceStayRelativeAndCannotClimb)
{
    const std::pair<std::string, std::string> cases[] = {
        {"x/y:z/f:g.txt", "x/y z/f g.txt"},
        {"/x/y.txt", "x/y.txt"},
        {"../../x", "x"},
        {"a/../../b", "a/b"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"/", ""},
        {"a//b/./c", "a/b/c"},
        {"dir/", "dir"},
        {"...", "..."},
        {"..:", ".. "},
        {"~/x", "~/x"},
        {"f.txt", "f.txt"},
    };
    bremmel_test::TempDir dir;
    for (const auto& c : cases)
    {
        std::string path = c.first;
        os_safe_filenames::replaceUnsafeCharsInPath(path);
        EXPECT_EQ(path, c.second) << c.first;
        if (!path.empty())
        {
            EXPECT_TRUE(os_safe_filenames::isPathInsideFolder(dir.path(), dir.path() + "/" + path)) << c.first;
        }
    }
    std::wstring wide = L"/../d\u00e9j\u00e0:vu/../x:y";
    os_safe_filenames::replaceUnsafeCharsInPath(wide);
    EXPECT_EQ(wide, L"d\u00e9j\u00e0 vu/x y");
}

TEST(OsSafeFilenames, InsideTheFolderMeansBelowItWithLinksFollowed)
{
    bremmel_test::TempDir dir;
    bremmel_test::TempDir outside;
    const std::string folder = dir.path() + "/downloads";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    bremmel_test::writeFile(folder + "/file", "x");
    ASSERT_EQ(::symlink(outside.path().c_str(), (folder + "/out").c_str()), 0);
    ASSERT_EQ(::symlink((folder + "/sub").c_str(), (folder + "/in").c_str()), 0);
    ASSERT_EQ(::symlink((outside.path() + "/not-yet").c_str(), (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/passwd").c_str()), 0);

    const std::pair<std::string, bool> cases[] = {
        {folder + "/file", true},
        {folder + "/new.txt", true},
        {folder + "/sub/deeper/new.txt", true},
        {folder + "/in/new.txt", true},
        {folder + "/./sub/../file", true},
        {folder, false},
        {folder + "/", false},
        {folder + "/sub/..", false},
        {folder + "/../downloads-other/x", false},
        {folder + "/../x", false},
        {folder + "/out", false},
        {folder + "/out/x", false},
        {folder + "/dangling", false},
        {folder + "/passwd", false},
        {folder + "/file/x", false},
        {outside.path() + "/x", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_safe_filenames::isPathInsideFolder(folder, c.first), c.second) << c.first;

    // Through a link to the folder, and for a folder that does not exist.
    ASSERT_EQ(::symlink(folder.c_str(), (dir.path() + "/alias").c_str()), 0);
    EXPECT_TRUE(os_safe_filenames::isPathInsideFolder(dir.path() + "/alias", folder + "/new.txt"));
    EXPECT_FALSE(os_safe_filenames::isPathInsideFolder(dir.path() + "/missing", dir.path() + "/missing/x"));
}
