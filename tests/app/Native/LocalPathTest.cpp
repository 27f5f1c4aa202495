/*
 * Checks that the last component of a path is found for files and folders alike, ignoring a
 * trailing slash and giving an empty name for "/" and "", and that a path already written with
 * slashes stays unchanged.
 */
#include "bm-mac/Bremmel-CEF/Native/LocalPath.h"

#include <gtest/gtest.h>

using namespace bremmel;

TEST(LocalPathTest, LastComponentOfFileAndFolderPaths)
{
    struct Case
    {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/Users/a/Downloads/report 2.pdf", "report 2.pdf"},
        {"/Users/a/Downloads/My Bucket/", "My Bucket"},
        {"relative/name.txt", "name.txt"},
        {"name", "name"},
        {"/Users/a/Grüße/", "Grüße"},
        {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(local_path::getDirNameFromPath(c.path), c.name) << c.path;

    std::string path = "/a/b/c";
    local_path::pathSeparatorToSlash(path);
    EXPECT_EQ(path, "/a/b/c");
}
