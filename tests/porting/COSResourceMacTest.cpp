/*
 * Builds bookmark URLs by Base64-encoding a file URL and checks what the resource object makes of
 * them. Each text goes through create, acquire, getUrl and release in that order, and the URL that
 * comes out is compared or turned into a path. Text that cannot be resolved must leave the
 * caller's string as it was.
 */
#include "Porting/FileUrl.h"
#include "Porting/IOSResource.h"

#include <Poco/Base64Encoder.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace bm_transfers;

namespace
{

// A bookmark URL as the page hands it over; here a bookmark's data is the file URL text.
std::string bookmarkFor(const std::string& fileUrl)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Line breaks are turned off because the encoder otherwise wraps long output, and decoding
    // stops at the first character that is not Base64.
    encoder.rdbuf()->setLineLength(0);
    encoder << fileUrl;
    // Closing writes the last incomplete group with its padding; before that, the text in the
    // stream may lack its final bytes.
    encoder.close();
    return "bookmark://" + out.str();
}

std::string resolve(const std::string& text)
{
    std::unique_ptr<IOSResource> resource(IOSResource::create(text));
    EXPECT_TRUE(resource);
    // A marker that shows whether getUrl wrote anything, since it is not a value that resolving
    // could give.
    std::string url = "untouched";
    resource->acquire();
    resource->getUrl(url);
    resource->release();
    return url;
}

} // namespace

TEST(COSResourceMac, ABookmarkResolvesToAFileUrlThatLeadsToTheFile)
{
    struct Case
    {
        const char* fileUrl;
        const char* path;
    };
    const Case cases[] = {
        {"file:///Users/ann/report.pdf", "/Users/ann/report.pdf"},
        {"file:///Users/ann/My%20Files/a.txt", "/Users/ann/My Files/a.txt"},
        {"file:///tmp/100%25%41.txt", "/tmp/100%A.txt"}, // decoded once, not twice
        {"file:///tmp/\xC3\xA4 b.txt", "/tmp/\xC3\xA4 b.txt"},
    };
    for (const Case& c : cases)
    {
        const std::string url = resolve(bookmarkFor(c.fileUrl));
        EXPECT_EQ(url.compare(0, 8, "file:///"), 0) << url;
        std::string path;
        FileUrlToFilePath(url, path);
        EXPECT_EQ(path, c.path) << c.fileUrl;
    }
}

TEST(COSResourceMac, TextThatIsNoResolvableBookmarkLeavesTheUrlUntouched)
{
    const std::string texts[] = {
        "file:///Users/ann/report.pdf",       // no bookmark at all
        "https://example.com/x",              //
        "bookmark://",                        // no data
        "bookmark://!!!!",                    // nothing decodes
        bookmarkFor("https://example.com/x"), // data that is no file URL
        bookmarkFor("file:///tmp/a\nb"),      // data with a control character
        "BOOKMARK://" + bookmarkFor("file:///a").substr(11),
    };
    for (const std::string& text : texts)
        EXPECT_EQ(resolve(text), "untouched") << text;
}

TEST(COSResourceMac, DecodingStopsAtTheFirstCharacterThatIsNotBase64)
{
    EXPECT_EQ(resolve(bookmarkFor("file:///tmp/x") + "?junk"), "file:///tmp/x");
}
