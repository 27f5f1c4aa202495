#pragma once

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"
#include "bm-mac/Bremmel-CEF/App/LocalDataTypes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace bremmel
{

// The application's command line: setting overrides, and the commands that must run before anything
// opens the application's files (wait for an earlier process, remove the browser log, clear data).
// Options match whole arguments exactly; every other argument (CEF's "--name=value" switches, stray
// words) is skipped.
class CommandLineParser
{
public:
    struct ParsedParams
    {
        AppGlobalSettings::Settings settings;
        // "--remove-cef-log" was given.
        bool removeCefLog = false;
        // "--wait-for-pid"; 0 for none.
        uint32_t waitForPid = 0;
        // In the order asked for, duplicates kept.
        std::vector<LocalDataTypes> dataToClear;
    };

    class NoSuitableOptionForDataTypeException : public std::runtime_error
    {
    public:
        explicit NoSuitableOptionForDataTypeException(LocalDataTypes type);
    };

    // `argv` must outlive the parser.
    CommandLineParser(const char* const* argv, int argc);

    // Fills `params` from the arguments after the executable. An option takes the next argument as
    // its value unless there is none or it begins with "--". A value that does not fit its option
    // (a pid that is no number) ends parsing; what came before it stands.
    void Parse(ParsedParams& params) const;

    static std::string GetRemoveCefLogOptionName();
    static std::string GetWaitPidOptionName();
    // CEF's switch that marks a sub-process; not an option of ours.
    static std::string GetCefSubprocessTypeOptName();
    // The reset option that clears `type`; throws NoSuitableOptionForDataTypeException for a type
    // no option clears (the logs for an issue report).
    static std::string GetCmdLineOptionNameForDataToClear(LocalDataTypes type);

private:
    const char* const* m_argv;
    int m_argc;
};

} // namespace bremmel
