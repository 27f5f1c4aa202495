/*
 * Converts paths to file URLs and back and compares both directions with fixed texts. The table
 * holds paths that survive the round trip unchanged; the other tests cover the cases where they
 * don't, such as existing folders, relative names and malformed escapes.
 */
#include "bm-mac/Bremmel-CEF/App/UrlConvert.h"
#include "tests/support/TempDir.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <gtest/gtest.h>

using namespace bremmel;

TEST(UrlConvertTest, PathsAndFileUrlsConvertBothWays)
{
    struct Case
    {
        const char* path;
        const char* url;
    };
    const Case cases[] = {
        {"/Users/a/b c.txt", "file:///Users/a/b%20c.txt"},
        {"/tmp/100%.txt", "file:///tmp/100%25.txt"},
        {"/a/#1.txt", "file:///a/%231.txt"},
        {"/a/why?.txt", "file:///a/why%3F.txt"},
        {"/a/Zürich 東京.txt", "file:///a/Z%C3%BCrich%20%E6%9D%B1%E4%BA%AC.txt"},
        {"/a/plus+b&c=d;e@f~g.txt", "file:///a/plus+b&c=d;e@f~g.txt"},
        {"/a/folder/", "file:///a/folder/"},
        {"/a/\"q\"<>|\\^`{}[].txt", "file:///a/%22q%22%3C%3E%7C%5C%5E%60%7B%7D%5B%5D.txt"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The old content shows whether the result replaces the string or is appended to it.
        std::string url = "stale";
        url_convert::FilePath_ToUrl(c.path, url);
        EXPECT_EQ(url, c.url);
        std::string path = "stale";
        url_convert::FileUrl_ToPath(url, path);
        EXPECT_EQ(path, c.path);
    }
}

TEST(UrlConvertTest, AnExistingFolderGetsItsTrailingSlashAndARelativePathItsFolder)
{
    bremmel_test::TempDir dir;
    // The folder has to exist, because the slash is added for a folder found on disk.
    Poco::File(dir.file("sub folder")).createDirectories();
    std::string url;
    url_convert::FilePath_ToUrl(dir.file("sub folder"), url);
    // "sub%20folder/" has 13 characters. A shorter URL would make the subtraction below wrap
    // around, so the test stops here.
    ASSERT_GE(url.size(), 13u);
    EXPECT_EQ(url.substr(url.size() - 13), "sub%20folder/");
    std::string path;
    url_convert::FileUrl_ToPath(url, path);
    EXPECT_EQ(path, dir.file("sub folder") + "/");

    url_convert::FilePath_ToUrl("relative name.txt", url);
    url_convert::FileUrl_ToPath(url, path);
    // Path::current() ends with a slash, so the name can follow directly.
    EXPECT_EQ(path, Poco::Path::current() + "relative name.txt");

    url_convert::FilePath_ToUrl("", url);
    EXPECT_EQ(url, "");
}

TEST(UrlConvertTest, QueryAndFragmentStayInThePathAndBadTextThrows)
{
    std::string path;
    url_convert::FileUrl_ToPath("file:///a/b%20c?x=1+2#frag", path);
    // Only percent escapes are decoded; the plus sign stays a plus and doesn't become a blank.
    EXPECT_EQ(path, "/a/b c?x=1+2#frag");
    // The escape is cut off after one digit. The failed call must leave the earlier result in
    // place, as the next check shows.
    EXPECT_THROW(url_convert::FileUrl_ToPath("file:///a%2", path), Poco::SyntaxException);
    EXPECT_EQ(path, "/a/b c?x=1+2#frag");
}
