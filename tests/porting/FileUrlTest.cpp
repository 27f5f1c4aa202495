/*
 * Checks the conversion of file URLs to paths: the scheme and a localhost host are dropped,
 * percent escapes are decoded once, and text that is not a URL passes through unchanged. Malformed
 * escapes are reported differently by the two overloads, by exception for narrow strings and by an
 * empty result for wide ones.
 */
#include "Porting/FileUrl.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

using namespace bm_transfers;

TEST(FileUrl, FileUrlsBecomeDecodedPaths)
{
    struct Case
    {
        const char* url;
        const char* path;
    };
    const Case cases[] = {
        {"file:///Users/ann/My%20Files/a.txt", "/Users/ann/My Files/a.txt"},
        {"file:///tmp/%C3%A4%20%E6%97%A5.bin", "/tmp/\xC3\xA4 \xE6\x97\xA5.bin"},
        {"file:///tmp/\xC3\xA4.bin", "/tmp/\xC3\xA4.bin"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file:///tmp/100%25.txt", "/tmp/100%.txt"},
        {"/plain/path", "/plain/path"},
    };
    for (const Case& c : cases)
    {
        std::string path = "old";
        FileUrlToFilePath(std::string(c.url), path);
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(FileUrl, RejectedTextThrowsNarrowAndEmptiesWide)
{
    std::string path = "old";
    EXPECT_THROW(FileUrlToFilePath(std::string("file:///tmp/%zz"), path), Poco::SyntaxException);

    std::wstring widePath = L"old";
    FileUrlToFilePath(std::wstring(L"file:///tmp/%zz"), widePath);
    EXPECT_EQ(widePath, L"");

    FileUrlToFilePath(std::wstring(L"file:///tmp/%C3%A4%20b"), widePath);
    // The escapes %C3%A4 are two UTF-8 bytes that must end up as the one wide character U+00E4.
    EXPECT_EQ(widePath, L"/tmp/\u00e4 b");
}
