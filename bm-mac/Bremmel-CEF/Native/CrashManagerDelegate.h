#pragma once

#include "shims/macos/CrashReporting.h"

#include <string>
#include <vector>

namespace bremmel
{

// The crash-reporting package's delegate: attaches the tails of the application's, the transfer
// library's and the browser's logs to a crash report, as one text attachment named "log".
class CrashManagerDelegate : public macos_shim::crash_reporting::CrashesDelegate
{
public:
    // The log files in the application files folder below the user's home folder.
    static std::string getAppLogPath();
    static std::string getBmTransfersLogPath();
    static std::string getBmTransfersSecondaryLogPath();
    static std::string getBrowserLogPath();

    // The last min(limit, size) bytes of `data` as UTF-8 text; empty data (or a limit of 0 or less)
    // gives the empty text. A tail that begins inside a character starts at the next whole one, and
    // bytes that are no UTF-8 read as U+FFFD, so the text is always valid.
    static std::string logDataToString(const std::string& data, int dataLengthMax);

    std::vector<macos_shim::crash_reporting::ErrorAttachment>
    attachmentsWithCrashes(const macos_shim::crash_reporting::ErrorReport& report) override;
};

} // namespace bremmel
