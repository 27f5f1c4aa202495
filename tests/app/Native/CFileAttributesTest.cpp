/*
 * Creates real files and folders in a temporary folder and checks the permission bits and the
 * hidden flag reported for them. The permission cases set a mode and then ask through a helper
 * that answers as an unprivileged user. Under root that takes a forked child, a pipe for its
 * answer and passable folders above the files.
 */
#include "bm-mac/Bremmel-CEF/Native/IFileAttributesChecker.h"
#include "bm-mac/Bremmel-CEF/Native/IFilePermissionsRetriever.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace bremmel;

namespace
{

// The permissions an ordinary user gets: as root, the answer is taken in a child process that has
// given its privileges up, since root may write anywhere.
int permissionsAsUser(const std::string& path)
{
    std::unique_ptr<IFilePermissionsRetriever> retriever(IFilePermissionsRetriever::create());
    if (geteuid() != 0)
        return retriever->getPermissions(path);
    int result[2];
    if (pipe(result) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0)
    {
        int answer = -1;
        // The group goes first, because setgid would be refused once setuid has given root up. If
        // either call fails, the answer stays -1 instead of being taken as root.
        if (setgid(65534) == 0 && setuid(65534) == 0)
            answer = retriever->getPermissions(path);
        ssize_t ignored = write(result[1], &answer, sizeof(answer));
        (void)ignored;
        // _exit skips destructors and exit handlers, so the forked copy of the test program cleans
        // nothing up that the parent still uses.
        _exit(0);
    }
    // With this copy of the write end open, the read below would wait forever for a child that
    // ended without writing.
    close(result[1]);
    int answer = -1;
    if (read(result[0], &answer, sizeof(answer)) != sizeof(answer))
        answer = -1;
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return answer;
}

// Lets others pass through the folders above `path` that this process owns (the test run's private
// folder among them) while it lives, so that the unprivileged child can reach the files at all.
class TraversableAncestors
{
public:
    explicit TraversableAncestors(std::string path)
    {
        // The last component is cut off before the first stat, so `path` itself is not changed.
        // For /tmp/a/b the loop looks at /tmp/a, then /tmp, and stops at the root or at the first
        // folder of another owner.
        while (geteuid() == 0)
        {
            const std::string::size_type slash = path.find_last_of('/');
            if (slash == std::string::npos || slash == 0)
                break;
            path.erase(slash);
            struct stat info;
            if (stat(path.c_str(), &info) != 0 || info.st_uid != geteuid())
                break;
            // Only folders really changed are recorded, with their former mode: 0700 becomes 0701
            // and goes back to 0700 in the destructor.
            if ((info.st_mode & S_IXOTH) == 0 && chmod(path.c_str(), (info.st_mode & 07777) | S_IXOTH) == 0)
                m_changed.emplace_back(path, info.st_mode & 07777);
        }
    }
    ~TraversableAncestors()
    {
        for (const auto& folder : m_changed)
            chmod(folder.first.c_str(), folder.second);
    }

private:
    std::vector<std::pair<std::string, mode_t>> m_changed;
};

} // namespace

TEST(CFilePermissionsRetrieverMacTest, ReadAndWriteBitsForFilesFoldersAndMissingPaths)
{
    bremmel_test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    TraversableAncestors reachable(dir.path());
    struct Case
    {
        const char* name;
        bool folder;
        mode_t mode;
        int expected;
    };
    // Each mode repeats one digit, so the owner in an ordinary run and the stranger in the child
    // get the same answer.
    const Case cases[] = {
        {"read-write.txt", false, 0666, IFilePermissionsRetriever::Read | IFilePermissionsRetriever::Write},
        {"read-only folder", true, 0555, IFilePermissionsRetriever::Read},
        {"write-only.txt", false, 0222, IFilePermissionsRetriever::Write},
        {"closed.txt", false, 0000, 0},
    };
    for (const Case& c : cases)
    {
        const std::string path = dir.file(c.name);
        if (c.folder)
            Poco::File(path).createDirectory();
        else
            bremmel_test::writeFile(path, "x");
        // chmod is not subject to the umask, which could turn a 0666 given at creation into 0644.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(permissionsAsUser(path), c.expected) << c.name;
    }
    EXPECT_EQ(permissionsAsUser(dir.file("missing")), 0);
    EXPECT_EQ(permissionsAsUser(""), 0);
    chmod(dir.file("read-only folder").c_str(), 0755);
}

TEST(CfileAttributesCheckerMacTest, DotNamesAreHiddenAndUnreadableItemsAreNot)
{
    bremmel_test::TempDir dir;
    bremmel_test::writeFile(dir.file(".bremmel"), "{}");
    bremmel_test::writeFile(dir.file("visible.txt"), "x");
    Poco::File(dir.file(".hidden folder")).createDirectory();
    Poco::File(dir.file("folder")).createDirectory();

    std::unique_ptr<IFileAttributesChecker> checker(IFileAttributesChecker::create());
    EXPECT_TRUE(checker->isHidden(dir.file(".bremmel"), false));
    EXPECT_TRUE(checker->isHidden(dir.file(".hidden folder"), true));
    EXPECT_TRUE(checker->isHidden(dir.file(".hidden folder") + "/", true));
    EXPECT_FALSE(checker->isHidden(dir.file("visible.txt"), false));
    EXPECT_FALSE(checker->isHidden(dir.file("folder") + "/", true));
    // A leading dot is not enough: the item must exist.
    EXPECT_FALSE(checker->isHidden(dir.file(".missing"), false));
    EXPECT_FALSE(checker->isHidden("", false));
}
