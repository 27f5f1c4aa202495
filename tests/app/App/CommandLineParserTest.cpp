/*
 * Runs argument lists through CommandLineParser and compares the parsed settings, the CEF log
 * flag, the process id and the list of data to clear with fixed expectations. One table drives the
 * main test through parse(), which puts an executable path in front of the listed words because
 * parsing starts at the second argument. The remaining tests call the parser directly to pin that
 * starting point, and feed the option names it hands out back into it, so that names and parsing
 * can't drift apart.
 */
#include "bm-mac/Bremmel-CEF/App/CommandLineParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace bremmel;

namespace
{

using Settings = AppGlobalSettings::Settings;
using Types = std::vector<LocalDataTypes>;

// One row of the table. The fields are filled by position, so a new field must be added to each
// row in the same place.
struct ParseCase
{
    const char* name;
    std::vector<const char*> args; // after the executable
    Settings settings;
    bool removeCefLog;
    // Zero stands for no process id, both when the option is absent and when its value is
    // rejected.
    uint32_t pid;
    // Compared as a sequence: order counts and repeats stay. "--reset-data --reset-logs" therefore
    // expects LogFiles twice, once from each option.
    Types dataToClear;
};

// A bad process id ends the parse but keeps what came before it. In "--reset-settings
// --wait-for-pid 12x --reset-logs", SettingsFile is already in the list when 12x fails, and
// LogFiles never gets in. 4294967296 is 2 to the power of 32, one more than a uint32_t can hold,
// so it fails the same way.
const ParseCase kCases[] = {
    {"nothing", {}, {}, false, 0, {}},
    {"values of the three value settings",
     {"--app-url", "https://a.test", "--rest-path", "/app", "--rest-endpoint-url", "https://rest.test"},
     {{AppGlobalSettings::AppBaseUrl, "https://a.test"},
      {AppGlobalSettings::AppPath, "/app"},
      {AppGlobalSettings::RestEndPointUrl, "https://rest.test"}},
     false,
     0,
     {}},
    {"second value wins",
     {"--app-url", "https://a.test", "--app-url", "https://b.test"},
     {{AppGlobalSettings::AppBaseUrl, "https://b.test"}},
     false,
     0,
     {}},
    {"option as value is not taken",
     {"--app-url", "--reset-logs"},
     {{AppGlobalSettings::AppBaseUrl, ""}},
     false,
     0,
     {LogFiles}},
    {"last option has an empty value", {"--app-url"}, {{AppGlobalSettings::AppBaseUrl, ""}}, false, 0, {}},
    {"presence options take a following word",
     {"--disable-autoupdate", "false", "--disable-proxy-check", "--enable-trace-logging"},
     {{AppGlobalSettings::DisableAutoupdate, "false"},
      {AppGlobalSettings::DisableProxyCheck, ""},
      {AppGlobalSettings::EnableTraceLogging, ""}},
     false,
     0,
     {}},
    {"pid without a value stops parsing", {"--wait-for-pid", "--reset-logs"}, {}, false, 0, {}},
    {"pid that is no number stops parsing",
     {"--reset-settings", "--wait-for-pid", "12x", "--reset-logs"},
     {},
     false,
     0,
     {SettingsFile}},
    {"pid beyond 32 bits stops parsing", {"--wait-for-pid", "4294967296", "--reset-logs"}, {}, false, 0, {}},
    {"pid with thousands separators", {"--wait-for-pid", "1,234", "--remove-cef-log"}, {}, true, 1234, {}},
    {"restart arguments",
     {"--reset-local-db", "--reset-logs", "--wait-for-pid", "4321"},
     {},
     false,
     4321,
     {LocalDatabase, LogFiles}},
    {"reset data then logs",
     {"--reset-data", "--reset-logs"},
     {},
     false,
     0,
     {LocalDatabase, BrowserCache, LogFiles, IssueReportLogs, SettingsFile, LogFiles}},
    {"each reset option",
     {"--reset-web-cache", "--reset-settings", "--reset-local-db", "--reset-web-cache"},
     {},
     false,
     0,
     {BrowserCache, SettingsFile, LocalDatabase, BrowserCache}},
    {"switches of CEF and stray words are skipped",
     {"--type=renderer", "--reset-logs", "word", "--lang=en", "--remove-cef-log"},
     {},
     true,
     0,
     {LogFiles}},
    {"unlisted option does not take the next word", {"--type", "--reset-logs"}, {}, false, 0, {LogFiles}},
    {"options match whole and case-sensitive",
     {"--RESET-LOGS", "--reset-logs=1", "--app-url=https://x.test"},
     {},
     false,
     0,
     {}},
};

CommandLineParser::ParsedParams parse(const std::vector<const char*>& args)
{
    // The vector holds bare pointers, so the caller's strings must live until this function has
    // returned.
    std::vector<const char*> argv{"/Applications/Bremmel.app/Contents/MacOS/Bremmel"};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandLineParser::ParsedParams params;
    // Unlike the argv of main, this array has no closing null pointer; the count is the parser's
    // only bound.
    CommandLineParser(argv.data(), static_cast<int>(argv.size())).Parse(params);
    return params;
}

} // namespace

TEST(CommandLineParser, ArgumentsBecomeSettingsAndCommands)
{
    for (const ParseCase& c : kCases)
    {
        const CommandLineParser::ParsedParams params = parse(c.args);
        EXPECT_EQ(c.settings, params.settings) << c.name;
        EXPECT_EQ(c.removeCefLog, params.removeCefLog) << c.name;
        EXPECT_EQ(c.pid, params.waitForPid) << c.name;
        EXPECT_EQ(c.dataToClear, params.dataToClear) << c.name;
    }
}

TEST(CommandLineParser, TheFirstArgumentIsNeverAnOption)
{
    // Were the first entry read as an option, its five data types would stand in front of
    // LogFiles.
    const char* argv[] = {"--reset-data", "--reset-logs"};
    CommandLineParser::ParsedParams params;
    CommandLineParser(argv, 2).Parse(params);
    EXPECT_EQ(Types{LogFiles}, params.dataToClear);
}

// The menu builds its restart arguments from these names; each parses back to its own type.
TEST(CommandLineParser, ResetOptionNamesParseBackToTheirTypes)
{
    // IssueReportLogs is left out because it has no option of its own; it is cleared only as part
    // of "--reset-data".
    for (LocalDataTypes type : {LocalDatabase, BrowserCache, LogFiles, SettingsFile})
    {
        // A named string keeps the pointer from c_str() valid while parse() runs.
        const std::string option = CommandLineParser::GetCmdLineOptionNameForDataToClear(type);
        EXPECT_EQ(Types{type}, parse({option.c_str()}).dataToClear) << option;
    }
    // A plain try block instead of EXPECT_THROW, because the message is checked too. FAIL()
    // returns from the test if nothing is thrown.
    try
    {
        CommandLineParser::GetCmdLineOptionNameForDataToClear(IssueReportLogs);
        FAIL() << "type 3 has an option";
    }
    catch (const CommandLineParser::NoSuitableOptionForDataTypeException& e)
    {
        EXPECT_STREQ("Option for data type 3 is not supported!", e.what());
    }

    // The names are copied into strings first, so that their pointers stay good for the parse
    // below.
    const std::string pid = CommandLineParser::GetWaitPidOptionName();
    const std::string removeLog = CommandLineParser::GetRemoveCefLogOptionName();
    const CommandLineParser::ParsedParams params = parse({pid.c_str(), "77", removeLog.c_str()});
    EXPECT_EQ(77u, params.waitForPid);
    EXPECT_TRUE(params.removeCefLog);
    EXPECT_EQ("--type", CommandLineParser::GetCefSubprocessTypeOptName());
}
