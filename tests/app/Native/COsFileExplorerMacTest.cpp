/*
 * Checks which addresses and folders are passed to the system's opener, and in what form. The
 * fixture replaces the launcher with one that records each argument list and returns a chosen
 * answer, so no program starts, and it sends the log to a temporary file that the tests can
 * search. The last test works without the fixture: it starts a real script through PATH to see
 * what arrives at the other end.
 */
#include "bm-mac/Bremmel-CEF/App/CBremmelLogger.h"
#include "bm-mac/Bremmel-CEF/Native/IOsFileExplorer.h"
#include "shims/macos/Workspace.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <Poco/File.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

using namespace bremmel;

namespace
{

// Puts a recording launcher in place for one test.
class COsFileExplorerMacTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        macos_shim::setLauncher([this](const std::vector<std::string>& argv) {
            launched.push_back(argv);
            return launchAnswer;
        });
        // The logger is shared by the process, so it is reset before it is pointed at this test's
        // folder, and again in TearDown before that folder goes.
        CBremmelLogger::uninitialize();
        CBremmelLogger::getInstance()->configure({m_dir.file("bm_app.log")});
    }
    void TearDown() override
    {
        // The launcher captured this fixture, which is destroyed after TearDown, so it must not
        // stay registered.
        macos_shim::setLauncher(nullptr);
        CBremmelLogger::uninitialize();
    }
    std::string logText() const { return bremmel_test::readFile(m_dir.file("bm_app.log")); }

    std::unique_ptr<IOsFileExplorer> explorer{IOsFileExplorer::create()};
    std::vector<std::vector<std::string>> launched;
    // What the recording launcher returns; false acts out a program that could not be started.
    bool launchAnswer = true;
    bremmel_test::TempDir m_dir;
};

} // namespace

TEST_F(COsFileExplorerMacTest, OpensOnlyWebUrlsAndHandsThemOverAsOneArgument)
{
    const char* const accepted[] = {
        "https://bremmel.test/b/abc?token=secret#x",
        "http://127.0.0.1:8080/",
        "HTTPS://Bremmel.test/Path",
    };
    for (const char* url : accepted)
    {
        launched.clear();
        EXPECT_TRUE(explorer->openURL(url)) << url;
        EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", url}})) << url;
    }

    // These fail for different reasons: another scheme, no scheme at all, no host, a space or line
    // break, or an unescaped non-ASCII character. The opener could take "--help" for an option.
    const char* const refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "bremmel://open",
        "/usr/bin/xterm",
        "--help",
        "https://",
        "https://bremmel.test/a b",
        "https://bremmel.test/\n--x",
        "https://bremmel.test/Grüße",
        "",
        "not a url at all",
    };
    launched.clear();
    for (const char* url : refused)
        EXPECT_FALSE(explorer->openURL(url)) << url;
    // The launcher would have answered true, so the refusals come before it is called.
    EXPECT_TRUE(launched.empty());

    launchAnswer = false;
    EXPECT_FALSE(explorer->openURL("https://bremmel.test/"));
}

TEST_F(COsFileExplorerMacTest, NoQueryOrTokenOfAnOpenedUrlReachesTheLog)
{
    ASSERT_TRUE(explorer->openURL("https://user:pw@bremmel.test/download?signature=s3cr3t&token=t0k3n#frag"));
    EXPECT_FALSE(explorer->openURL("bremmel://x?token=t0k3n"));
    const std::string text = logText();
    // Scheme, host and path are logged; the user information, query and fragment are cut off.
    EXPECT_NE(text.find("Opening URL: https://bremmel.test/download"), std::string::npos) << text;
    for (const char* secret : {"s3cr3t", "t0k3n", "pw@", "frag"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

TEST_F(COsFileExplorerMacTest, OpensAFolderAsItsFileUrl)
{
    Poco::File(m_dir.file("My Bucket")).createDirectory();
    EXPECT_TRUE(explorer->openFolder(m_dir.file("My Bucket")));
    EXPECT_TRUE(explorer->openFolder(m_dir.file("My Bucket") + "/"));
    ASSERT_EQ(launched.size(), 2u);
    // The space is escaped and the URL ends in exactly one slash, whether or not the caller's path
    // had one.
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", "file://" + m_dir.path() + "/My%20Bucket/"}));
    EXPECT_EQ(launched[1], launched[0]);

    launchAnswer = false;
    EXPECT_FALSE(explorer->openFolder(m_dir.file("My Bucket")));
    EXPECT_FALSE(explorer->openFolder(""));
}

TEST(StartDetachedTest, TheProgramGetsItsArgumentsVerbatimWithoutAShell)
{
    bremmel_test::TempDir dir;
    const std::string out = dir.file("args.txt");
    const std::string marker = dir.file("injected");
    const std::string script = dir.file("xdg-open");
    // The script writes one argument per line to a temporary name and renames it when done, so the
    // output is complete as soon as it exists under its final name.
    bremmel_test::writeFile(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out +
                                        ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);
    // A shell would run both touch commands and create the marker file; without one they stay
    // plain text.
    const std::string argument = "https://bremmel.test/?a=1&b=$(touch " + marker + ");touch " + marker;
    const bool started = macos_shim::openWithDefaultApplication(argument);
    const bool missing = macos_shim::startDetached({"no-such-program-of-bremmel"});
    // PATH is restored before the assertions, because a failing ASSERT leaves the test at once.
    setenv("PATH", savedPath.c_str(), 1);

    ASSERT_TRUE(started);
    EXPECT_FALSE(missing);
    ASSERT_TRUE(bremmel_test::waitUntil([&] { return Poco::File(out).exists(); }));
    EXPECT_EQ(bremmel_test::readFile(out), argument + "\n");
    EXPECT_FALSE(Poco::File(marker).exists());
}
