/*
 * Writes and reads the metadata file of real temp folders. dump() takes over a content object and
 * writes it to ".bremmel" in the folder, and parse() returns a new content object, or null when
 * there is nothing usable. The tests also look at the disk directly, so an error that dump() and
 * parse() share would still show.
 */
#include "bm-transfers/Files/CFolderMetadataFile.h"
#include "bm-transfers/Files/CFolderMetadataFileContent.h"
#include "tests/transfers/Files/WatchTestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace bm_transfers;

namespace
{

class CFolderMetadataFileTest : public files_test::LoggedTest
{
protected:
    std::string folder() const { return m_dir.path(); }
    std::string metadataPath() const { return m_dir.path() + "/.bremmel"; }
    // Returns a unique_ptr because dump() takes ownership of what it writes. The properties stay
    // unset, so the text holds the bucket id alone.
    static std::unique_ptr<CFolderMetadataFileContent> content(const std::string& bucketId)
    {
        std::unique_ptr<CFolderMetadataFileContent> c(new CFolderMetadataFileContent());
        c->setBucketId(bucketId);
        return c;
    }
};

} // namespace

TEST_F(CFolderMetadataFileTest, WritesTheContentAndReadsItBack)
{
    EXPECT_EQ(std::string(g_metadataFileName), ".bremmel");
    EXPECT_FALSE(CFolderMetadataFile::hasFolderMetadataFile(folder()));

    auto written = content("bucket-1");
    written->setBucketProps("{\"k\":1}");
    CFolderMetadataFile file(folder());
    EXPECT_EQ(file.getPath(), metadataPath());
    file.dump(std::move(written));

    EXPECT_TRUE(CFolderMetadataFile::hasFolderMetadataFile(folder()));
    EXPECT_EQ(bremmel_test::readFile(metadataPath()),
              "{\"bucket\":{\"id\":\"bucket-1\"},\"properties\":\"{\\\"k\\\":1}\"}\n");
    auto read = CFolderMetadataFile(folder()).parse();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getBucketId(), "bucket-1");
    EXPECT_EQ(read->getBucketProps(), "{\"k\":1}");

    // A rewrite replaces the whole text, also when the new one is shorter.
    file.dump(content("b2"));
    // Compares the raw file and not a parsed one: reading stops after the first JSON value, so
    // leftovers of the longer old text would go unnoticed by parse().
    EXPECT_EQ(bremmel_test::readFile(metadataPath()), "{\"bucket\":{\"id\":\"b2\"}}\n");
}

TEST_F(CFolderMetadataFileTest, MissingEmptyOrBadFilesHaveNoContent)
{
    // A missing file, an empty one, garbage and a cut-off object all give the same null, so a
    // caller can't tell them apart by the result.
    EXPECT_EQ(CFolderMetadataFile(folder()).parse(), nullptr);
    for (const std::string text : {"", "garbage", "{\"bucket\":{\"id\":"})
    {
        bremmel_test::writeFile(metadataPath(), text);
        EXPECT_EQ(CFolderMetadataFile(folder()).parse(), nullptr) << text;
    }
    bremmel_test::writeFile(metadataPath(), "{\"bucket\":{\"id\":\"b\"}} and more");
    auto read = CFolderMetadataFile(folder()).parse();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getBucketId(), "b");
}

TEST_F(CFolderMetadataFileTest, AFolderNamedLikeTheMetadataFileIsNone)
{
    ASSERT_EQ(::mkdir(metadataPath().c_str(), 0700), 0);
    // The path exists here, so a mere test for existence would answer true; only something other
    // than a folder may count as the metadata file.
    EXPECT_FALSE(CFolderMetadataFile::hasFolderMetadataFile(folder()));
    EXPECT_EQ(CFolderMetadataFile(folder()).parse(), nullptr);
}

TEST_F(CFolderMetadataFileTest, FailuresToCreateOrWriteReachTheCaller)
{
    // No folder: nothing is created.
    const std::string missing = folder() + "/missing";
    // dump() must not create the folder on its way to the file, hence the look for the folder
    // afterwards.
    EXPECT_THROW(CFolderMetadataFile(missing).dump(content("b")), Poco::Exception);
    EXPECT_FALSE(Poco::File(missing).exists());

    // The bytes cannot reach the disk: the close fails, and that is a failed write.
    ASSERT_EQ(::symlink("/dev/full", metadataPath().c_str()), 0);
    // /dev/full opens like a normal file but fails writes for lack of space. A text this short can
    // sit in the stream's buffer, so the error may show only when it is flushed.
    EXPECT_THROW(CFolderMetadataFile(folder()).dump(content("b")), Poco::WriteFileException);

    // Null content writes nothing.
    const std::string other = folder() + "/other";
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    CFolderMetadataFile(other).dump(nullptr);
    EXPECT_FALSE(CFolderMetadataFile::hasFolderMetadataFile(other));
}
