/*
 * Checks how a file URL or a bookmark URL becomes a local path. The resolver takes the URL by
 * reference and replaces it when a bookmark resolves, fills in the path, and can hand a resource
 * to the caller through an optional pointer. The bookmarks that should resolve are built here from
 * a file URL inside the test's temp folder.
 */
#include "bm-transfers/Files/CFileUrlResolver.h"
#include "Porting/IOSResource.h"
#include "tests/transfers/Files/WatchTestSupport.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace bm_transfers;

namespace
{

class CFileUrlResolverTest : public files_test::LoggedTest
{
protected:
    // A bookmark URL; here the bookmark data is the file URL it stands for.
    static std::string bookmarkFor(const std::string& fileUrl)
    {
        std::ostringstream out;
        Poco::Base64Encoder encoder(out);
        // The Poco encoder breaks its output into lines by default; a line break inside a long
        // bookmark would damage the URL.
        encoder.rdbuf()->setLineLength(0);
        encoder << fileUrl;
        // Closing writes the last group and its padding; without it the end of the text could be
        // missing from the result.
        encoder.close();
        return "bookmark://" + out.str();
    }
};

// Neither null nor a real object, so a resolver that writes the pointer at all is noticed, even if
// it writes null. It must not be dereferenced.
IOSResource* const kUntouched = reinterpret_cast<IOSResource*>(0x1);

} // namespace

TEST_F(CFileUrlResolverTest, AFileUrlGivesItsDecodedPathAndNothingElseChanges)
{
    std::string url = "file:///tmp/a%20b/c%3Ad%C3%A9.txt";
    std::string path;
    IOSResource* resource = kUntouched;
    CFileUrlResolver::resolve(url, path, &resource);
    // %20 gives a space, %3A a colon, and %C3%A9 the two UTF-8 bytes of one letter.
    EXPECT_EQ(path, "/tmp/a b/c:d\xC3\xA9.txt");
    EXPECT_EQ(url, "file:///tmp/a%20b/c%3Ad%C3%A9.txt");
    EXPECT_EQ(resource, kUntouched);
}

TEST_F(CFileUrlResolverTest, ABookmarkResolvesToItsFileAndHandsOverTheResource)
{
    const std::string fileUrl = "file://" + m_dir.path() + "/chosen%20file.bin";
    std::string url = bookmarkFor(fileUrl);
    // The first call overwrites url, so the bookmark is kept for the second call and the log
    // check.
    const std::string bookmark = url;
    std::string path;
    IOSResource* resource = nullptr;
    CFileUrlResolver::resolve(url, path, &resource);
    EXPECT_EQ(path, m_dir.path() + "/chosen file.bin");
    EXPECT_EQ(url, fileUrl);
    ASSERT_NE(resource, nullptr);
    // The caller owns the resource it was handed: it first releases the access, then deletes the
    // object.
    resource->release();
    delete resource;

    // Without a place for the resource it is released at once.
    url = bookmark;
    CFileUrlResolver::resolve(url, path, nullptr);
    EXPECT_EQ(path, m_dir.path() + "/chosen file.bin");

    const std::string log = logText();
    EXPECT_NE(log.find("Download file: Resolving bookmark: " + bookmark), std::string::npos) << log;
    EXPECT_NE(log.find("Bookmark resolved to: " + fileUrl), std::string::npos) << log;
}

TEST_F(CFileUrlResolverTest, ABookmarkThatDoesNotResolveLeavesTheUrl)
{
    std::string url = "bookmark://bm90IGEgZmlsZQ==/rest";
    std::string path;
    CFileUrlResolver::resolve(url, path, nullptr);
    EXPECT_EQ(url, "bookmark://bm90IGEgZmlsZQ==/rest");
    // A path comes out even so: the part of the unchanged URL that follows the bookmark data.
    EXPECT_EQ(path, "/rest");
}

TEST_F(CFileUrlResolverTest, TextThatIsNoUrlThrows)
{
    std::string url = "file:///bad%zzescape";
    std::string path;
    // "%zz" is no valid percent escape; the parser's exception passes through to the caller.
    EXPECT_THROW(CFileUrlResolver::resolve(url, path, nullptr), Poco::SyntaxException);
}
