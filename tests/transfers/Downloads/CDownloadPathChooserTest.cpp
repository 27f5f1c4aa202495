/*
 * Checks which folder the chooser picks for a bucket, using real folders in a temporary directory.
 * A test puts folders, files or links under the location, asks for a folder and compares the
 * returned path with what is expected. The fixture works on both sides of that call: folderOf
 * claims a folder for a bucket by writing metadata into it, and bucketOf reads such a claim back.
 */
#include "bm-transfers/Downloads/CDownloadPathChooser.h"
#include "bm-transfers/Files/CFolderMetadataFile.h"
#include "bm-transfers/Files/CFolderMetadataFileContent.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>

using namespace bm_transfers;

namespace
{

class DownloadPathChooserTest : public ::testing::Test
{
public:
    // The fixture does not create this folder; a test does so itself or leaves it missing on
    // purpose.
    std::string location() const { return m_dir.path() + "/Downloads"; }
    std::string choose(const std::string& bucket, const std::string& name, const std::string& props = "")
    {
        std::string where = location();
        return CDownloadPathChooser::getValidDownloadPathForBucketId(bucket, where, name, props);
    }
    void folderOf(const std::string& path, const std::string& bucket)
    {
        Poco::File(path).createDirectories();
        std::unique_ptr<CFolderMetadataFileContent> content(new CFolderMetadataFileContent());
        content->setBucketId(bucket);
        // The content is moved into dump, so it must not be used afterwards.
        CFolderMetadataFile(path).dump(std::move(content));
    }
    static std::string bucketOf(const std::string& folder)
    {
        std::unique_ptr<CFolderMetadataFileContent> content = CFolderMetadataFile(folder).parse();
        return content ? content->getBucketId() : "<none>";
    }

    bremmel_test::TempDir m_dir;
};

struct ChoiceCase
{
    const char* name;
    // Prepares the location (folders, files, links) before the choice.
    std::function<void(DownloadPathChooserTest&, const std::string& base)> setUp;
    std::string expectedSuffix; // appended to location() + "/Shared files"
    // False when setUp already made the expected folder for bucket B; the exact metadata text is
    // then not compared, just the bucket id.
    bool created;
};

} // namespace

TEST_F(DownloadPathChooserTest, FolderIsCreatedReusedOrNumbered)
{
    const std::string base = location() + "/Shared files";
    const std::vector<ChoiceCase> cases = {
        {"missing", [](DownloadPathChooserTest&, const std::string&) {}, "", true},
        {"same bucket", [](DownloadPathChooserTest& t, const std::string& b) { t.folderOf(b, "B"); }, "", false},
        {"another bucket", [](DownloadPathChooserTest& t, const std::string& b) { t.folderOf(b, "A"); }, " (1)", true},
        {"user's folder", [](DownloadPathChooserTest&, const std::string& b) { Poco::File(b).createDirectories(); },
         " (1)", true},
        {"regular file", [](DownloadPathChooserTest&, const std::string& b) { bremmel_test::writeFile(b, "x"); },
         " (1)", true},
        {"broken metadata",
         [](DownloadPathChooserTest&, const std::string& b) {
             Poco::File(b).createDirectories();
             // Metadata that cannot be parsed does not count as a claim by B, so the folder is
             // passed over like one of the user's own.
             bremmel_test::writeFile(b + "/.bremmel", "{not json");
         },
         " (1)", true},
        {"numbered one is ours",
         [](DownloadPathChooserTest& t, const std::string& b) {
             // The search has to stop at " (1)", which already belongs to B, instead of going on
             // to a fresh " (2)".
             t.folderOf(b, "A");
             t.folderOf(b + " (1)", "B");
         },
         " (1)", false},
        {"two taken",
         [](DownloadPathChooserTest& t, const std::string& b) {
             // The plain name belongs to A and " (1)" carries no metadata, so " (2)" is the first
             // free name.
             t.folderOf(b, "A");
             Poco::File(b + " (1)").createDirectories();
         },
         " (2)", true},
    };
    for (const ChoiceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Poco::File(location()).createDirectories();
        c.setUp(*this, base);
        const std::string chosen = choose("B", "Shared files");
        EXPECT_EQ(chosen, base + c.expectedSuffix);
        EXPECT_EQ(bucketOf(chosen), "B");
        if (c.created)
        {
            EXPECT_EQ(bremmel_test::readFile(chosen + "/.bremmel"), "{\"bucket\":{\"id\":\"B\"}}\n");
        }
        // Removes the whole tree, so a numbered folder left by one case cannot shift the number
        // the next one gets.
        Poco::File(location()).remove(true);
    }
}

TEST_F(DownloadPathChooserTest, MissingLocationIsCreatedAndPropertiesRecorded)
{
    const std::string chosen = choose("B", "Shared files", "{\"sender\":\"x\"}");
    EXPECT_EQ(chosen, location() + "/Shared files");
    // The properties are kept as one JSON string, not as a nested object, hence the escaped
    // quotes.
    EXPECT_EQ(bremmel_test::readFile(chosen + "/.bremmel"),
              "{\"bucket\":{\"id\":\"B\"},\"properties\":\"{\\\"sender\\\":\\\"x\\\"}\"}\n");
}

// Whatever the page names the group, the folder is one entry directly inside the location.
TEST_F(DownloadPathChooserTest, FolderNameNeverLeavesTheLocation)
{
    Poco::File(location()).createDirectories();
    const std::string outside = m_dir.path() + "/outside";
    Poco::File(outside).createDirectories();
    // An existing entry that leads out of the location; the case named "Linked" must get a
    // numbered folder beside it.
    ASSERT_EQ(::symlink(outside.c_str(), (location() + "/Linked").c_str()), 0);
    // Separators and colons become spaces, and a name that is empty or just dots becomes
    // underscores. "../../etc" may keep its dots, since without slashes it is one plain name. "."
    // and "" both end at "_" without a number, because the second call finds the folder already
    // claimed by B.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"..", "__"},
        {".", "_"},
        {"", "_"},
        {"a/b", "a b"},
        {"../../etc", ".. .. etc"},
        {"a:b", "a b"},
        {"/abs", " abs"},
        {"Linked", "Linked (1)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(choose("B", c.first), location() + "/" + c.second);
    }
    // An empty listing shows that nothing was written through the link.
    std::vector<std::string> names;
    Poco::File(outside).list(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(DownloadPathChooserTest, FileUrlLocationIsResolved)
{
    std::string where = "file://" + location();
    EXPECT_EQ(CDownloadPathChooser::getValidDownloadPathForBucketId("B", where, "G", ""), location() + "/G");
    std::string relative = "relative/folder";
    EXPECT_THROW(CDownloadPathChooser::getValidDownloadPathForBucketId("B", relative, "G", ""), std::exception);
}
