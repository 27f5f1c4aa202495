/*
 * Checks the file digest, Base64 and ETag helpers against results computed with Poco or written
 * out by hand. Files are created in a temp folder, and Md5CalculateFile() is run in both its
 * forms, as hex text and as raw bytes, over whole files and parts of them. The failure cases fill
 * the outputs beforehand to show that they are left alone.
 */
#include "bm-transfers/Rest/Base64.h"
#include "bm-transfers/Rest/CFileChecksum.h"
#include "bm-transfers/Rest/HashCalculate.h"
#include "tests/support/TempDir.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <gtest/gtest.h>

using namespace bm_transfers;

namespace
{

// Digests the bytes in memory with Poco alone, so the expected value does not depend on the code
// under test.
std::string md5Of(const std::string& bytes)
{
    Poco::MD5Engine engine;
    engine.update(bytes.data(), bytes.size());
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// The i / 7 term keeps the bytes from repeating after 256. Byte 0 is 0 while byte 1024 is 1024 / 7
// = 146, so a read that starts one buffer too early or too late gives another digest.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

} // namespace

TEST(Md5CalculateFileTest, DigestsTheRequestedRange)
{
    bremmel_test::TempDir dir;
    std::string empty = dir.file("empty");
    bremmel_test::writeFile(empty, "");
    const std::string content = patterned(1200);
    std::string small = dir.file("small");
    bremmel_test::writeFile(small, content);
    // Larger than the 1024-byte read buffer, and not a multiple of it.
    const std::string bigContent = patterned(1024 * 5 + 17);
    std::string big = dir.file("big");
    bremmel_test::writeFile(big, bigContent);

    // Length 0 means up to the end of the file, and a length beyond the end is cut: 500 bytes from
    // 1000 in a file of 1200 digest the last 200. An offset equal to the size is allowed and
    // digests nothing. The last row takes 2050 bytes, two full read buffers and 2 more.
    struct Case
    {
        std::string* path;
        unsigned long long offset;
        unsigned long long length;
        std::string expected;
    } cases[] = {
        {&empty, 0, 0, md5Of("")},
        {&small, 0, 0, md5Of(content)},
        {&small, 1000, 500, md5Of(content.substr(1000))},
        {&small, 1000, 0, md5Of(content.substr(1000))},
        {&small, 100, 50, md5Of(content.substr(100, 50))},
        {&small, 1200, 0, md5Of("")},
        {&big, 0, 0, md5Of(bigContent)},
        {&big, 1023, 2050, md5Of(bigContent.substr(1023, 2050))},
    };
    for (const Case& c : cases)
    {
        std::string hex = "untouched";
        ASSERT_TRUE(hash_calculate::Md5CalculateFile(hex, *c.path, c.offset, c.length)) << c.offset << " " << c.length;
        EXPECT_EQ(c.expected, hex) << *c.path << " " << c.offset << " " << c.length;

        std::vector<unsigned char> raw;
        ASSERT_TRUE(hash_calculate::Md5CalculateFile(raw, *c.path, c.offset, c.length));
        EXPECT_EQ(c.expected, Poco::DigestEngine::digestToHex(raw));
    }
}

TEST(Md5CalculateFileTest, AnswersFalseAndKeepsTheOutputWhenTheRangeCannotBeReadWhole)
{
    bremmel_test::TempDir dir;
    std::string missing = dir.file("missing");
    std::string small = dir.file("small");
    bremmel_test::writeFile(small, "0123456789");
    std::string folder = dir.path();

    std::string hex = "kept";
    std::vector<unsigned char> raw = {1, 2, 3};
    EXPECT_FALSE(hash_calculate::Md5CalculateFile(hex, missing, 0, 0));
    EXPECT_FALSE(hash_calculate::Md5CalculateFile(raw, missing, 0, 0));
    // The file has ten bytes, so offset 11 lies past the end. An offset exactly at the end is
    // accepted, as the table above shows.
    EXPECT_FALSE(hash_calculate::Md5CalculateFile(hex, small, 11, 0)) << "offset past the end";
    EXPECT_FALSE(hash_calculate::Md5CalculateFile(hex, folder, 0, 0)) << "a folder has no content to digest";
    EXPECT_EQ("kept", hex);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), raw);
}

TEST(Base64EncodeTest, EncodesWithPaddingAndAnswersWhetherAnythingCameOut)
{
    std::string out = "old";
    // Empty input answers false but still clears the old text, unlike the digest functions, which
    // keep their output on failure.
    EXPECT_FALSE(base64::encode({}, out));
    EXPECT_EQ("", out);

    // Four bytes are one full group of three and one left over, which gives two padding
    // characters.
    EXPECT_TRUE(base64::encode({'f', 'o', 'o', 'b'}, out));
    EXPECT_EQ("Zm9vYg==", out);

    Poco::MD5Engine engine;
    const Poco::DigestEngine::Digest digest = engine.digest(); // MD5 of nothing
    EXPECT_TRUE(base64::encode(std::vector<unsigned char>(digest.begin(), digest.end()), out));
    EXPECT_EQ("1B2M2Y8AsgTpgAmY7PhCfg==", out);
}

TEST(CFileChecksumTest, TellsAMultipartEtagFromAPlainDigest)
{
    const std::string digest = "d41d8cd98f00b204e9800998ecf8427e";
    // What decides is a dash at index 32, right after the 32 hex digits. Length alone is not
    // enough, and a text too short to have that index must answer false.
    EXPECT_FALSE(CFileChecksum(std::string(digest)).isMultipart());
    EXPECT_TRUE(CFileChecksum(digest + "-12").isMultipart());
    EXPECT_FALSE(CFileChecksum(digest + "12345678").isMultipart()) << "40 characters without a dash at index 32";
    EXPECT_FALSE(CFileChecksum(std::string("-")).isMultipart());
    std::string text = digest + "-3";
    CFileChecksum copied(text);
    EXPECT_EQ(text, copied.getChechsum());
}
