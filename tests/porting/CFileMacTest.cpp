/*
 * Runs a local file object against real files in a temporary folder and compares the results with
 * stat and with the bytes on disk. A file is opened in mode 0 for reading or mode 1 for reading
 * and writing; reads, writes and seeks then share one position. The tests fix how calls fail and
 * what a failed call leaves unchanged.
 */
#include "Porting/ILocalFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace bm_transfers;

namespace
{

bool exists(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0;
}

class CFileMacTest : public ::testing::Test
{
protected:
    std::unique_ptr<ILocalFile> m_file{ILocalFile::create()};
    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(CFileMacTest, OpeningAMissingFileFailsAndCreatesNothing)
{
    ASSERT_TRUE(m_file);
    for (const ILocalFile::open_mode_t mode : {0, 1})
    {
        EXPECT_FALSE(m_file->Open(m_dir.file("missing"), mode)) << mode;
        EXPECT_FALSE(exists(m_dir.file("missing"))) << mode;
        EXPECT_FALSE(m_file->Open("", mode)) << mode;
    }
    // With no file open, the read, the write and the seek must each report failure.
    char byte = 0;
    unsigned count = 5;
    EXPECT_FALSE(m_file->ReadBuffer(&byte, 1, count));
    EXPECT_FALSE(m_file->WriteBuffer("x", 1));
    EXPECT_FALSE(m_file->Seek(0));
}

TEST_F(CFileMacTest, ReadsComeShortAtTheEndAndThenFail)
{
    const std::string path = m_dir.file("part");
    bremmel_test::writeFile(path, "0123456789");
    ASSERT_TRUE(m_file->Open(path, 0));

    char buffer[8] = {};
    unsigned count = 0;
    ASSERT_TRUE(m_file->ReadBuffer(buffer, 8, count));
    EXPECT_EQ(count, 8U);
    ASSERT_TRUE(m_file->ReadBuffer(buffer, 8, count));
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(std::string(buffer, 2), "89");

    // The value 42 is a marker: a read at the end of the file must fail without touching the
    // count, so a caller may look at the count only after success.
    count = 42;
    EXPECT_FALSE(m_file->ReadBuffer(buffer, 8, count));
    EXPECT_EQ(count, 42U);

    EXPECT_FALSE(m_file->ReadBuffer(nullptr, 8, count));
    // The two refused reads, of lengths 0 and -1, must not move the position: the next read still
    // starts at 3 and gives "345".
    ASSERT_TRUE(m_file->Seek(3));
    EXPECT_FALSE(m_file->ReadBuffer(buffer, 0, count));
    EXPECT_FALSE(m_file->ReadBuffer(buffer, -1, count));
    ASSERT_TRUE(m_file->ReadBuffer(buffer, 3, count));
    EXPECT_EQ(std::string(buffer, count), "345");

    EXPECT_FALSE(m_file->WriteBuffer("x", 1)) << "a file opened for reading takes no bytes";
}

TEST_F(CFileMacTest, ReadWriteModeKeepsTheContentAndOverwritesInPlace)
{
    const std::string path = m_dir.file("download.tmp");
    bremmel_test::writeFile(path, "aaaaaaaaaa");
    ASSERT_TRUE(m_file->Open(path, 1));
    // Refused writes leave the position at 4, so the accepted one replaces bytes 4 to 6 and the
    // three after them stay.
    ASSERT_TRUE(m_file->Seek(4));
    EXPECT_FALSE(m_file->WriteBuffer(nullptr, 3));
    EXPECT_FALSE(m_file->WriteBuffer("bbb", 0));
    EXPECT_FALSE(m_file->WriteBuffer("bbb", -3));
    ASSERT_TRUE(m_file->WriteBuffer("bbb", 3));
    m_file->Close();
    EXPECT_EQ(bremmel_test::readFile(path), "aaaabbbaaa");
}

TEST_F(CFileMacTest, SeeksAndWritesBeyondFourGibibytes)
{
    const std::string path = m_dir.file("sparse");
    bremmel_test::writeFile(path, "");
    const long long offset = (5LL << 30) + 7; // past 4 GiB and past every 32-bit wrap
    // Growing the empty file this way leaves a hole that reads as zeros, so no gigabytes of data
    // have to be written.
    ASSERT_EQ(truncate(path.c_str(), offset + 16), 0);

    ASSERT_TRUE(m_file->Open(path, 1));
    ASSERT_TRUE(m_file->Seek(offset));
    ASSERT_TRUE(m_file->WriteBuffer("tail", 4));
    ASSERT_TRUE(m_file->Seek(offset - 1));
    char buffer[5] = {};
    unsigned count = 0;
    ASSERT_TRUE(m_file->ReadBuffer(buffer, 5, count));
    // The length is passed because the expected text starts with a zero byte, the one just before
    // the offset; without it the string would be empty.
    EXPECT_EQ(std::string(buffer, 5), std::string("\0tail", 5));
    ASSERT_TRUE(m_file->Seek(offset - (4LL << 30))); // the spot a wrapped offset would hit
    ASSERT_TRUE(m_file->ReadBuffer(buffer, 4, count));
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    m_file->Close();

    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The four bytes end at offset + 4, inside the 16 spare bytes, so the size must not change.
    EXPECT_EQ(info.st_size, offset + 16);
}
