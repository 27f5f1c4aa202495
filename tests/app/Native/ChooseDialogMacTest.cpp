/*
 * Runs the folder and file choosers against an open panel with scripted answers, then checks the
 * URLs they add and the settings they gave the panel. An answer has to be queued before
 * showModal(), which adds to the caller's list only when something was chosen. The script and the
 * record of runs are static state of the panel, shared by both choosers, and the base fixture
 * clears the script before each test.
 */
#include "bm-mac/Bremmel-CEF/Native/IFileChooseDialog.h"
#include "bm-mac/Bremmel-CEF/Native/IFolderChooseDialog.h"

#include "NativeUiTest.h"

#include "tests/support/TempDir.h"

#include <sys/stat.h>

#include <memory>

namespace
{

using macos_shim::OpenPanel;

class ChooseDialogMacTest : public bremmel_test::NativeUiTest
{
protected:
    // The temp folder's own URL, with the trailing "/" cut off.
    std::string baseUrl() const
    {
        // A folder's URL ends in "/", so exactly one character is dropped and the expected values
        // can add "/" and a name themselves.
        std::string url = OpenPanel::fileUrlForPath(m_dir.path());
        return url.substr(0, url.size() - 1);
    }

    bremmel_test::TempDir m_dir;
};

TEST_F(ChooseDialogMacTest, FolderChooserGivesOneEncodedFolderUrlAfterWhatTheListHeld)
{
    // The bytes C3 A9 are é in UTF-8. In the URL each of them is escaped, giving %C3%A9, while a
    // space becomes %20 and "#" becomes %23.
    const std::string folder = m_dir.file("Sent files \xC3\xA9t\xC3\xA9 #1");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::unique_ptr<bremmel::IFolderChooseDialog> chooser(bremmel::IFolderChooseDialog::create());
    ASSERT_TRUE(chooser);
    chooser->setTitle("Choose a download folder");
    OpenPanel::scriptAnswer(OpenPanel::kModalResponseOK, {folder});

    // The list starts with an entry to show that the chosen URL is appended and replaces nothing.
    std::vector<std::string> urls{"file:///kept/"};
    EXPECT_TRUE(chooser->showModal(urls));
    EXPECT_EQ(urls, (std::vector<std::string>{"file:///kept/", baseUrl() + "/Sent%20files%20%C3%A9t%C3%A9%20%231/"}));

    const std::vector<OpenPanel::Settings> runs = OpenPanel::runs();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_FALSE(runs[0].allowsMultipleSelection);
    EXPECT_FALSE(runs[0].canChooseFiles);
    EXPECT_TRUE(runs[0].canChooseDirectories);
    EXPECT_TRUE(runs[0].canCreateDirectories);
    EXPECT_EQ(runs[0].title, "Choose a download folder");
    EXPECT_EQ(runs[0].directoryUrl, "");
}

TEST_F(ChooseDialogMacTest, FileChooserGivesOneUrlAFileInThePanelsOrder)
{
    // b.txt is the panel's first answer although it sorts after the other name, so sorted URLs
    // would fail the comparison.
    const std::string second = m_dir.file("b.txt");
    const std::string first = m_dir.file("a 100%.bin");
    bremmel_test::writeFile(second, "b");
    bremmel_test::writeFile(first, "a");
    std::unique_ptr<bremmel::IFileChooseDialog> chooser(bremmel::IFileChooseDialog::create());
    ASSERT_TRUE(chooser);
    OpenPanel::scriptAnswer(OpenPanel::kModalResponseOK, {second, first});

    std::vector<std::string> urls;
    EXPECT_TRUE(chooser->showModal(urls));
    // A literal "%" has to be escaped too: "a 100%.bin" becomes "a%20100%25.bin".
    EXPECT_EQ(urls, (std::vector<std::string>{baseUrl() + "/b.txt", baseUrl() + "/a%20100%25.bin"}));

    const std::vector<OpenPanel::Settings> runs = OpenPanel::runs();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_TRUE(runs[0].allowsMultipleSelection);
    EXPECT_TRUE(runs[0].canChooseFiles);
    EXPECT_FALSE(runs[0].canChooseDirectories);
    EXPECT_FALSE(runs[0].canCreateDirectories);
    EXPECT_EQ(runs[0].title, "");
}

// Whatever keeps the user from choosing, both choosers answer false and leave the list as it was.
TEST_F(ChooseDialogMacTest, NothingChosenLeavesTheListAsItWas)
{
    const std::string file = m_dir.file("f");
    bremmel_test::writeFile(file, "f");
    struct Case
    {
        const char* name;
        std::function<void()> script;
    };
    // The cancelled case also supplies a file, so the response code has to decide and not the
    // presence of a path.
    const Case cases[] = {
        {"cancelled", [&] { OpenPanel::scriptAnswer(OpenPanel::kModalResponseCancel, {file}); }},
        {"OK without a choice", [] { OpenPanel::scriptAnswer(OpenPanel::kModalResponseOK, {}); }},
        {"panel failed", [] { OpenPanel::scriptFailure(); }},
        {"nothing scripted", [] {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<bremmel::IFsItemChooseDialog> choosers[] = {
            std::unique_ptr<bremmel::IFsItemChooseDialog>(bremmel::IFolderChooseDialog::create()),
            std::unique_ptr<bremmel::IFsItemChooseDialog>(bremmel::IFileChooseDialog::create()),
        };
        for (const auto& chooser : choosers)
        {
            // Runs again for each chooser, because an answer serves a single showModal().
            c.script();
            std::vector<std::string> urls{"file:///before"};
            EXPECT_FALSE(chooser->showModal(urls));
            EXPECT_EQ(urls, (std::vector<std::string>{"file:///before"}));
        }
    }
    // The unscripted panels said what they did, and the failed ones were logged.
    const std::vector<std::string> log = shimLog();
    // Two lines, one for each chooser in the unscripted case; the other three cases add none.
    ASSERT_EQ(log.size(), 2U);
    EXPECT_NE(log[0].find("cancelled"), std::string::npos) << log[0];
    // The local variable hides the method of the same name, so the call needs `this`.
    const std::string appLog = this->appLog();
    // A panel failure does not leave showModal() as an exception: it is logged under the chooser's
    // class name and the answer is false.
    for (const char* line : {"CFolderChooseDialogMac::showModal: Exception: the open panel failed",
                             "CFileChooseDialogMac::showModal: Exception: the open panel failed"})
        EXPECT_NE(appLog.find(line), std::string::npos) << appLog;
}

} // namespace
