/*
 * Exercises CZipArchieveCreator::compressFiles on real files in a temporary folder and reads the
 * result back with Poco, so content, names, order and compression are judged by an independent
 * reader. The tests expect 0 for success and 2 for a failure, and also look at what is left on
 * disk: permissions, size and the target of a link. The log of the library is captured by the base
 * fixture, which lets a failure be checked by its message too.
 */
#include "bm-transfers/Zendesk/CZipArchieveCreator.h"
#include "tests/transfers/Zendesk/LogTestEnv.h"

#include <Poco/File.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>
#include <Poco/StreamCopier.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace bm_transfers;
using bremmel_test::readFile;
using bremmel_test::writeFile;

namespace
{

struct Entry
{
    std::string name;
    std::string bytes;
    int method;
};

// The entries of an archive in the order they were stored, read back with Poco's reader.
std::vector<Entry> readArchive(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Poco::Zip::ZipArchive archive(in);
    // Poco keeps the headers in a map sorted by name, so storage order has to be recovered from
    // the offsets. In the first test the map gives app.log before bm_transfers.log, although the
    // latter was stored first.
    std::vector<std::pair<std::streamoff, Entry>> byOffset;
    for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it)
    {
        // Each entry gets its own stream, so reading one cannot disturb the position or the
        // end-of-file state that the next one starts from.
        std::ifstream again(path, std::ios::binary);
        Poco::Zip::ZipInputStream zin(again, it->second);
        std::string bytes;
        Poco::StreamCopier::copyToString(zin, bytes);
        byOffset.push_back({it->second.getStartPos(),
                            Entry{it->first, bytes, static_cast<int>(it->second.getCompressionMethod())}});
    }
    std::sort(byOffset.begin(), byOffset.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Entry> entries;
    for (auto& item : byOffset)
        entries.push_back(item.second);
    return entries;
}

class CZipArchieveCreatorTest : public bremmel_test::LoggedTest
{
protected:
    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(CZipArchieveCreatorTest, StoresEachFileUnderItsBareNameDeflatedInListOrder)
{
    Poco::File(m_dir.file("logs/old")).createDirectories();
    // This makes 50010 bytes, nearly all of them one letter, so the 2000-byte limit at the end
    // fails if the data is merely stored.
    writeFile(m_dir.file("logs/old/bm_transfers.log"), std::string(50000, 'l') + "end of log");
    writeFile(m_dir.file("app.log"), "application\n");
    writeFile(m_dir.file("empty.db"), "");
    const std::string zip = m_dir.file("app_files.zip");

    ASSERT_EQ(CZipArchieveCreator::compressFiles(
                  zip, {m_dir.file("logs/old/bm_transfers.log"), m_dir.file("app.log"), m_dir.file("empty.db")}),
              0u);

    std::vector<Entry> entries = readArchive(zip);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "bm_transfers.log");
    EXPECT_EQ(entries[0].bytes, std::string(50000, 'l') + "end of log");
    EXPECT_EQ(entries[1].name, "app.log");
    EXPECT_EQ(entries[1].bytes, "application\n");
    EXPECT_EQ(entries[2].name, "empty.db");
    EXPECT_EQ(entries[2].bytes, "");
    // Poco stores an empty file as it is; everything else is deflated.
    EXPECT_EQ(entries[0].method, Poco::Zip::ZipCommon::CM_DEFLATE);
    EXPECT_EQ(entries[1].method, Poco::Zip::ZipCommon::CM_DEFLATE);
    // Deflated at the maximum level: the long run of one letter shrinks to almost nothing.
    EXPECT_LT(Poco::File(zip).getSize(), 2000u);
}

TEST_F(CZipArchieveCreatorTest, EmptyListGivesAValidEmptyArchive)
{
    const std::string zip = m_dir.file("app_files.zip");
    ASSERT_EQ(CZipArchieveCreator::compressFiles(zip, {}), 0u);
    EXPECT_TRUE(readArchive(zip).empty());
}

TEST_F(CZipArchieveCreatorTest, ArchiveIsReadableByItsOwnerOnlyAndReplacesAnOlderOne)
{
    const std::string zip = m_dir.file("app_files.zip");
    // The older file is both larger and more widely readable than the new archive may be. The
    // checks below thus catch left-over bytes (100000 against a limit of 1000) as well as a kept
    // 0644 mode.
    writeFile(zip, std::string(100000, 'x'));
    ::chmod(zip.c_str(), 0644);
    writeFile(m_dir.file("a.log"), "a");

    ASSERT_EQ(CZipArchieveCreator::compressFiles(zip, {m_dir.file("a.log")}), 0u);

    struct stat info = {};
    ASSERT_EQ(::stat(zip.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(readArchive(zip).size(), 1u);
    EXPECT_LT(Poco::File(zip).getSize(), 1000u);
}

TEST_F(CZipArchieveCreatorTest, MissingFileAnswers2AndLogsTheException)
{
    // The first file exists, so the failure comes from the second entry, after a readable one in
    // the list.
    writeFile(m_dir.file("a.log"), "a");
    EXPECT_EQ(CZipArchieveCreator::compressFiles(m_dir.file("app_files.zip"),
                                                 {m_dir.file("a.log"), m_dir.file("gone.log")}),
              2u);
    EXPECT_TRUE(logHas("Exception caught when creating zip archieve: ")) << logText();
}

TEST_F(CZipArchieveCreatorTest, NeverWritesThroughALinkPlantedAtThePath)
{
    const std::string victim = m_dir.file("victim");
    writeFile(victim, "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), m_dir.file("app_files.zip").c_str()), 0);
    writeFile(m_dir.file("a.log"), "a");

    // The call has to fail with 2, and the file behind the link has to keep its bytes.
    EXPECT_EQ(CZipArchieveCreator::compressFiles(m_dir.file("app_files.zip"), {m_dir.file("a.log")}), 2u);
    EXPECT_EQ(readFile(victim), "keep me");
}
