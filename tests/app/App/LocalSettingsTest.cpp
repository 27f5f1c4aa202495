/*
 * Checks how window and update settings are read from a JSON file, corrected, and written back.
 * LocalSettings works on a SettingsFile given to it; a row of the table is written to disk, loaded
 * through both and compared with the expected values. The later tests go the other way: setters
 * save through the SettingsFile, and the result is read as raw text, as JSON or by a second
 * LocalSettings. Each test has its own temporary folder, so no file carries over.
 */
#include "bm-mac/Bremmel-CEF/App/LocalSettings.h"
#include "bm-mac/Bremmel-CEF/App/SettingsFile.h"
#include "tests/support/TempDir.h"

#include <Poco/File.h>
#include <json/json.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace bremmel;
using bremmel_test::readFile;
using bremmel_test::writeFile;

namespace
{

// Filled by position as top, left, width, height, maximized, autoUpdates.
struct Expected
{
    int64_t top, left, width, height;
    bool maximized;
    bool autoUpdates;
};

// Size and position are corrected one by one. A file with top 5, left 6, width 199 and height 99
// keeps its position but gets 1400 by 900, as the smallest sizes kept are 200 and 100. A missing
// number reads as zero: with only width 640 given, the height of 0 is too small and becomes 900. A
// value of the wrong type, by contrast, resets the whole window and leaves the updates flag as
// read.
struct FileCase
{
    const char* name;
    const char* content;
    Expected expected;
};

// Also what the loader falls back to when the file can't be parsed or its top level is no object.
const Expected kDefaults{0, 0, 1400, 900, false, true};

// What a file on disk turns into.
const FileCase kFileCases[] = {
    {"all values taken",
     R"({"window":{"top":10,"left":20,"width":800,"height":600,"maximized":true},
        "autoUpdatesEnabled":false})",
     {10, 20, 800, 600, true, false}},
    {"smallest size kept",
     R"({"window":{"top":0,"left":0,"width":200,"height":100,"maximized":false}})",
     {0, 0, 200, 100, false, true}},
    {"too small and off screen",
     R"({"window":{"top":-20,"left":-5,"width":150,"height":80,"maximized":true}})",
     {0, 0, 1400, 900, true, true}},
    {"one below the smallest",
     R"({"window":{"top":5,"left":6,"width":199,"height":99}})",
     {5, 6, 1400, 900, false, true}},
    {"missing keys read as zero", R"({"window":{"width":640}})", {0, 0, 640, 900, false, true}},
    {"text width resets the window only",
     R"({"window":{"top":10,"left":20,"width":"800","height":600,"maximized":true},"autoUpdatesEnabled":false})",
     {0, 0, 1400, 900, false, false}},
    {"array top resets the window", R"({"window":{"top":[1],"left":20,"width":800,"height":600}})", kDefaults},
    {"beyond 32 bits resets the window", R"({"window":{"top":4294967296,"left":20,"width":800,"height":600}})",
     kDefaults},
    {"empty window object", R"({"window":{},"autoUpdatesEnabled":false})", {0, 0, 1400, 900, false, false}},
    {"window not an object",
     R"({"window":[10,20,800,600],"autoUpdatesEnabled":false})",
     {0, 0, 1400, 900, false, false}},
    {"updates flag as text is ignored", R"({"autoUpdatesEnabled":"false"})", kDefaults},
    {"top level array", R"([{"window":{"top":10,"left":20,"width":800,"height":600}}])", kDefaults},
    {"top level number", "42", kDefaults},
    {"not JSON", R"({"window":{"top":10,)", kDefaults},
    {"empty file", "", kDefaults},
};

class LocalSettingsTest : public ::testing::Test
{
protected:
    std::string path() const { return m_dir.file("bm_settings.json"); }

    // Takes the settings by reference, so a temporary may be passed; it lives until the call ends.
    static void expectValues(const LocalSettings& settings, const Expected& expected, const std::string& what)
    {
        const LocalSettings::WindowSettings& window = settings.getWindowSettings();
        EXPECT_EQ(expected.top, window.top) << what;
        EXPECT_EQ(expected.left, window.left) << what;
        EXPECT_EQ(expected.width, window.width) << what;
        EXPECT_EQ(expected.height, window.height) << what;
        EXPECT_EQ(expected.maximized, window.maximized) << what;
        EXPECT_EQ(expected.autoUpdates, settings.getAutoUpdatesEnabled()) << what;
    }

    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(LocalSettingsTest, FileContentBecomesClampedValuesOrDefaults)
{
    for (const FileCase& c : kFileCases)
    {
        // The same path is overwritten for each row, so the file must be in place before the
        // settings are loaded from it.
        writeFile(path(), c.content);
        SettingsFile file(path());
        const LocalSettings settings(file);
        expectValues(settings, c.expected, c.name);
        // Reading never rewrites the file, whatever it held.
        EXPECT_EQ(c.content, readFile(path())) << c.name;
    }
}

TEST_F(LocalSettingsTest, NoFileGivesDefaultsAndCreatesNothing)
{
    SettingsFile file(path());
    const LocalSettings settings(file);
    expectValues(settings, kDefaults, "no file");
    EXPECT_FALSE(Poco::File(path()).exists());
}

TEST_F(LocalSettingsTest, FileOfTheSizeLimitIsReadAndOneByteMoreIsNot)
{
    // Head and tail enclose a run of x that fills the file to an exact size and keeps it valid
    // JSON, so that only the size can decide whether it is read.
    const std::string head = R"({"autoUpdatesEnabled":false,"pad":")";
    const std::string tail = "\"}";
    for (long long size : {SettingsFile::kMaxFileSize, SettingsFile::kMaxFileSize + 1})
    {
        writeFile(path(), head + std::string(static_cast<size_t>(size) - head.size() - tail.size(), 'x') + tail);
        ASSERT_EQ(static_cast<Poco::File::FileSize>(size), Poco::File(path()).getSize());
        SettingsFile file(path());
        Json::Value root;
        // At the limit the read succeeds and the flag is the file's false; one byte more and it
        // fails, which leaves the default true. The two checks therefore compare in opposite
        // directions.
        EXPECT_EQ(size == SettingsFile::kMaxFileSize, file.readSettings(root)) << size;
        EXPECT_EQ(size != SettingsFile::kMaxFileSize, LocalSettings(file).getAutoUpdatesEnabled()) << size;
    }
}

TEST_F(LocalSettingsTest, EveryChangeWritesTheWholeFileInTheStyledForm)
{
    SettingsFile file(path());
    LocalSettings settings(file);
    settings.setWindowCoordinates(10, 20);
    settings.setWindowSize(800, 600, true);
    settings.setAutoUpdatesEnabled(false);

    // The keys come out in alphabetical order, not in the order of the setter calls, because
    // JsonCpp keeps object members sorted.
    EXPECT_EQ("{\n"
              "   \"autoUpdatesEnabled\" : false,\n"
              "   \"window\" : {\n"
              "      \"height\" : 600,\n"
              "      \"left\" : 20,\n"
              "      \"maximized\" : true,\n"
              "      \"top\" : 10,\n"
              "      \"width\" : 800\n"
              "   }\n"
              "}\n",
              readFile(path()));

    // The next start reads back what was written; each setter alone is saved too.
    settings.setMaximized(false);
    settings.setWindowDimensions(30, 40, 1024, 768);
    SettingsFile again(path());
    // The maximized flag set to false earlier is still false, since setWindowDimensions changes
    // only position and size.
    expectValues(LocalSettings(again), {30, 40, 1024, 768, false, false}, "read back");
}

TEST_F(LocalSettingsTest, WindowValuesBeyond32BitsAreWrittenAsTheirLow32Bits)
{
    SettingsFile file(path());
    LocalSettings settings(file);
    // 0x1FFFFFFFF has its low 32 bits all set, which reads as -1 in a signed int. The next two are
    // 2 to the power of 32 plus 7 and plus 1500, so 7 and 1500 remain.
    settings.setWindowDimensions(0x1FFFFFFFFLL, (1LL << 32) + 7, (1LL << 32) + 1500, 900);

    Json::Value root;
    ASSERT_TRUE(file.readSettings(root));
    EXPECT_EQ(-1, root["window"]["top"].asInt());
    EXPECT_EQ(7, root["window"]["left"].asInt());
    EXPECT_EQ(1500, root["window"]["width"].asInt());
}

// A save replaces the file by renaming a complete new one over it: the old file's bytes are never
// truncated or overwritten in place, so a crash mid-save leaves the old settings, and a reader that
// opened the old file reads it whole.
TEST_F(LocalSettingsTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    const std::string old = R"({"window":{"top":1,"left":2,"width":300,"height":200,"maximized":false}})";
    writeFile(path(), old);
    const std::string oldLink = m_dir.file("old-settings");
    // A hard link is a second name for the same file on disk. Writing in place would show through
    // both names, while a rename only moves the first name to a new file and leaves the old bytes
    // under this one.
    ASSERT_EQ(0, ::link(path().c_str(), oldLink.c_str()));

    SettingsFile file(path());
    LocalSettings settings(file);
    settings.setWindowCoordinates(50, 60);

    EXPECT_EQ(old, readFile(oldLink));
    Json::Value root;
    ASSERT_TRUE(file.readSettings(root));
    EXPECT_EQ(50, root["window"]["top"].asInt());
    // Only the coordinates were set; the width of 300 was loaded from the old file and must
    // survive the save.
    EXPECT_EQ(300, root["window"]["width"].asInt());

    std::vector<std::string> names;
    Poco::File(m_dir.path()).list(names);
    std::sort(names.begin(), names.end());
    // A temporary file left behind would appear as a third name. The list is sorted because a
    // directory listing has no fixed order.
    EXPECT_EQ((std::vector<std::string>{"bm_settings.json", "old-settings"}), names);
}

TEST_F(LocalSettingsTest, SaveIntoAMissingFolderFailsQuietlyAndKeepsTheValues)
{
    const std::string missing = m_dir.file("gone/bm_settings.json");
    SettingsFile file(missing);
    LocalSettings settings(file);
    // The save has nowhere to go, yet the call must not throw, or the test would end here.
    settings.setWindowSize(1000, 700, true);

    EXPECT_EQ(1000, settings.getWindowSettings().width);
    EXPECT_TRUE(settings.getWindowSettings().maximized);
    // Saving doesn't create the missing folder either.
    EXPECT_FALSE(Poco::File(m_dir.file("gone")).exists());
}
