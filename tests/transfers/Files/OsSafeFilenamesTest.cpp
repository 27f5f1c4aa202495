/*
 * Checks the cleaning of names and paths, and the decision whether a path lies inside a folder.
 * The cleaning functions change a string in place and look at its text alone, while
 * isPathInsideFolder() depends on the folders and links on disk. The two are used together: a
 * cleaned path, appended to a folder, must be judged inside it. The link tests therefore build
 * real folders, and the last one creates files to compare the answer with the kernel's.
 */
#include "bm-transfers/Files/OsSafeFilenames.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace bm_transfers;

TEST(OsSafeFilenames, NamesLoseTheCharactersThePlatformForbids)
{
    // Each forbidden character becomes one space, so the length stays the same: "::" turns into
    // two spaces. A slash is kept here, and so are bytes above 0x7f, even a lone 0xff that is no
    // valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {{"a:b:c", "a b c"},
                                                         {"plain.txt", "plain.txt"},
                                                         {"::", "  "},
                                                         {"", ""},
                                                         {"x/y", "x/y"},
                                                         {std::string("a\0b", 3), "a b"},
                                                         {"tab\there\r\n", "tab here  "},
                                                         {"\x01\x1f\x7f", "   "},
                                                         {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"}};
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
    // Empty, "." and ".." parts are dropped, not resolved: "a/../../b" becomes "a/b", because a
    // ".." does not take the part before it away. Only exact matches go: "..." stays, and "..:"
    // ends as ".. " with a space, which is an ordinary name.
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
        {std::string("d\0ir/f\0.txt", 11), "d ir/f .txt"},
        {"x/\x1b[31m/y\n", "x/ [31m/y "},
    };
    bremmel_test::TempDir dir;
    for (const auto& c : cases)
    {
        std::string path = c.first;
        os_safe_filenames::replaceUnsafeCharsInPath(path);
        EXPECT_EQ(path, c.second) << c.first;
        // Nothing is left to name a file when the result is empty, and the folder itself does not
        // count as inside, so the check would rightly fail.
        if (!path.empty())
        {
            EXPECT_TRUE(os_safe_filenames::isPathInsideFolder(dir.path(), dir.path() + "/" + path)) << c.first;
        }
    }
    std::wstring wide = L"/../d\u00e9j\u00e0:vu/../x:y\u0007";
    os_safe_filenames::replaceUnsafeCharsInPath(wide);
    EXPECT_EQ(wide, L"d\u00e9j\u00e0 vu/x y ");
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
    // The target does not exist yet, but creating a file through this link would put it outside,
    // so a link that leads nowhere must be followed as well.
    ASSERT_EQ(::symlink((outside.path() + "/not-yet").c_str(), (folder + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/passwd").c_str()), 0);

    // Missing parts are fine at the end of a path, as in "sub/deeper/new.txt", but not before a
    // "..": the kernel can't walk through "new" in "new/../file" when it does not exist.
    // "../downloads-other/x" shows that sharing the first letters of the folder's path is not
    // enough.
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
        {folder + "/file/..", false},
        {folder + "/new/../file", false},
        {folder + "/new/deeper/../../x", false},
        {outside.path() + "/x", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os_safe_filenames::isPathInsideFolder(folder, c.first), c.second) << c.first;

    // Through a link to the folder, and for a folder that does not exist.
    ASSERT_EQ(::symlink(folder.c_str(), (dir.path() + "/alias").c_str()), 0);
    // Both arguments are resolved before they are compared, so a folder named through a link still
    // contains a path spelled with its real name.
    EXPECT_TRUE(os_safe_filenames::isPathInsideFolder(dir.path() + "/alias", folder + "/new.txt"));
    EXPECT_FALSE(os_safe_filenames::isPathInsideFolder(dir.path() + "/missing", dir.path() + "/missing/x"));
}

// A ".." after a link climbs from where the link leads, as the kernel does: with "out" a link to a
// folder next to the downloads folder, "out/../x" names a file beside the downloads folder. The answer
// must agree with where a file really lands when it is created.
TEST(OsSafeFilenames, DotDotAfterALinkIsJudgedWhereTheKernelTakesIt)
{
    bremmel_test::TempDir dir;
    const std::string folder = dir.path() + "/downloads";
    const std::string elsewhere = dir.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/sub/deep").c_str(), 0700), 0);
    // A relative target is resolved from the folder that holds the link, so this one leads to the
    // "elsewhere" folder beside "downloads".
    ASSERT_EQ(::symlink("../elsewhere", (folder + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("sub/deep", (folder + "/down").c_str()), 0);

    struct Case
    {
        std::string relative;
        bool inside;
        std::string landsAt; // relative to dir
    };
    // For "down/../new" the link leads to downloads/sub/deep and the ".." climbs to downloads/sub,
    // so the file lands at downloads/sub/new. Shortening the text first would give downloads/new
    // instead. One more ".." reaches downloads, and a third leaves it.
    const Case cases[] = {
        {"out/../new", false, "new"},
        {"out/../downloads/new", true, "downloads/new"},
        {"out/../elsewhere/x", false, "elsewhere/x"},
        {"down/../new", true, "downloads/sub/new"},
        {"down/../../new", true, "downloads/new"},
        {"down/../../../new", false, "new"},
        {"sub/../new", true, "downloads/new"},
    };
    for (const Case& c : cases)
    {
        const std::string path = folder + "/" + c.relative;
        // Asked before the file exists, as a caller has to decide before creating it.
        EXPECT_EQ(os_safe_filenames::isPathInsideFolder(folder, path), c.inside) << c.relative;
        // Where the file really is created when it is opened by that path.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        // O_EXCL makes the open fail if the file is already there, so success means that this very
        // call created it.
        ASSERT_GE(fd, 0) << c.relative;
        ::close(fd);
        struct stat landed;
        // The expected place is spelled without links or "..", so finding the file there does not
        // rest on the path rules being tested.
        EXPECT_EQ(::stat((dir.path() + "/" + c.landsAt).c_str(), &landed), 0) << c.relative;
        // Several cases land on the same file, such as downloads/new, so each must clean up or the
        // next exclusive open would fail.
        ASSERT_EQ(::unlink(path.c_str()), 0) << c.relative;
    }
}
