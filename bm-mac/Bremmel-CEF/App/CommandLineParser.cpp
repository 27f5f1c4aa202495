/*
 * Matches arguments against one table that maps each option to a handler, and each handler writes
 * its result into ParsedParams. The table is put together from the setting options, the reset
 * options and the remaining commands, so an entry added to either of the first two maps is
 * recognised without touching the loop. The static name getters read the same constants and maps,
 * which keeps the names they return in step with what Parse() accepts.
 */
#include "bm-mac/Bremmel-CEF/App/CommandLineParser.h"

#include <Poco/NumberParser.h>

#include <exception>
#include <map>

namespace bremmel
{

namespace
{

const char kRemoveCefLog[] = "--remove-cef-log";
const char kWaitForPid[] = "--wait-for-pid";
const char kCefSubprocessType[] = "--type";
const char kResetData[] = "--reset-data";

using Handler = void (*)(CommandLineParser::ParsedParams&, const std::string& option, const std::string& value);

const std::map<std::string, AppGlobalSettings::SettingType>& settingOptions()
{
    static const std::map<std::string, AppGlobalSettings::SettingType> options = {
        {"--app-url", AppGlobalSettings::AppBaseUrl},
        {"--rest-path", AppGlobalSettings::AppPath},
        {"--rest-endpoint-url", AppGlobalSettings::RestEndPointUrl},
        {"--disable-autoupdate", AppGlobalSettings::DisableAutoupdate},
        {"--disable-proxy-check", AppGlobalSettings::DisableProxyCheck},
        {"--enable-trace-logging", AppGlobalSettings::EnableTraceLogging},
    };
    return options;
}

// The options that clear one kind of data; "--reset-data" clears them all and is not among them.
const std::map<std::string, LocalDataTypes>& resetOptions()
{
    static const std::map<std::string, LocalDataTypes> options = {
        {"--reset-local-db", LocalDatabase},
        {"--reset-web-cache", BrowserCache},
        {"--reset-logs", LogFiles},
        {"--reset-settings", SettingsFile},
    };
    return options;
}

void removeCefLogHandler(CommandLineParser::ParsedParams& params, const std::string&, const std::string&)
{
    params.removeCefLog = true;
}

void waitForPidHandler(CommandLineParser::ParsedParams& params, const std::string&, const std::string& value)
{
    // An empty or non-numeric value throws and so ends Parse(): in "--wait-for-pid
    // --remove-cef-log" the pid is empty, and the log option is never reached. The comma is a
    // thousands separator, so "1,234" reads as 1234.
    params.waitForPid = Poco::NumberParser::parseUnsigned(value, ',');
}

void settingHandler(CommandLineParser::ParsedParams& params, const std::string& option, const std::string& value)
{
    // The lookup cannot miss, because this handler is registered only for the keys of
    // settingOptions(). A repeated option keeps its last value, and one without a value still
    // makes an entry, which is what the presence-only settings rely on.
    params.settings[settingOptions().at(option)] = value;
}

void dataToClearHandler(CommandLineParser::ParsedParams& params, const std::string& option, const std::string&)
{
    if (option == kResetData)
    {
        // IssueReportLogs is requested only through this list. The lookup below then finds
        // nothing, as "--reset-data" is not in resetOptions().
        for (LocalDataTypes type : {LocalDatabase, BrowserCache, LogFiles, IssueReportLogs, SettingsFile})
            params.dataToClear.push_back(type);
    }
    const auto reset = resetOptions().find(option);
    if (reset != resetOptions().end())
        params.dataToClear.push_back(reset->second);
}

const std::map<std::string, Handler>& optionTable()
{
    static const std::map<std::string, Handler> table = [] {
        std::map<std::string, Handler> options = {
            {kRemoveCefLog, removeCefLogHandler},
            {kWaitForPid, waitForPidHandler},
            {kResetData, dataToClearHandler},
        };
        for (const auto& setting : settingOptions())
            options[setting.first] = settingHandler;
        for (const auto& reset : resetOptions())
            options[reset.first] = dataToClearHandler;
        return options;
    }();
    return table;
}

} // namespace

CommandLineParser::NoSuitableOptionForDataTypeException::NoSuitableOptionForDataTypeException(LocalDataTypes type)
    : std::runtime_error("Option for data type " + std::to_string(static_cast<int>(type)) + " is not supported!")
{}

CommandLineParser::CommandLineParser(const char* const* argv, int argc) : m_argv(argv), m_argc(argc) {}

void CommandLineParser::Parse(ParsedParams& params) const
{
    if (!m_argv)
        return;
    const std::map<std::string, Handler>& table = optionTable();
    try
    {
        for (int i = 1; i < m_argc && m_argv[i]; ++i)
        {
            const auto option = table.find(m_argv[i]);
            if (option == table.end())
                continue;
            std::string value;
            // With "--reset-logs --wait-for-pid 42" the first option gets an empty value, since
            // the next argument begins with "--"; the second takes "42" and moves i past it. The
            // step is the same for options that ignore their value, so a plain word after
            // "--reset-logs" is consumed too. A single dash does not count as an option, so "-1"
            // is taken as a value.
            if (i + 1 < m_argc && m_argv[i + 1] && std::string(m_argv[i + 1]).compare(0, 2, "--") != 0)
                value = m_argv[++i];
            option->second(params, option->first, value);
        }
    }
    catch (const std::exception&)
    {
        // A value that does not fit ends parsing; the options before it stand.
    }
}

std::string CommandLineParser::GetRemoveCefLogOptionName()
{
    return kRemoveCefLog;
}

std::string CommandLineParser::GetWaitPidOptionName()
{
    return kWaitForPid;
}

std::string CommandLineParser::GetCefSubprocessTypeOptName()
{
    return kCefSubprocessType;
}

std::string CommandLineParser::GetCmdLineOptionNameForDataToClear(LocalDataTypes type)
{
    // The map is keyed by option, so the type is found by a scan; each type appears there once,
    // which leaves one possible answer.
    for (const auto& reset : resetOptions())
    {
        if (reset.second == type)
            return reset.first;
    }
    throw NoSuitableOptionForDataTypeException(type);
}

} // namespace bremmel
