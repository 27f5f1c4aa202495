#pragma once

#include <memory>
#include <string>
#include <vector>

namespace macos_shim
{

// The usage-analytics and crash-reporting package. The application starts it with its secret and
// the services it wants; after a crash the package asks its crash service's delegate for files to
// attach to the report. Here a start is recorded (and can be scripted to raise an Exception), and a
// test says when a crash happened. Thread-safe; the delegate is called without a lock held.
namespace crash_reporting
{

// The services a start names.
extern const char* const kAnalyticsService; // "Analytics"
extern const char* const kCrashesService;   // "Crashes"

// A file attached to a crash report.
struct ErrorAttachment
{
    std::string fileName;
    std::string text;
};

// The crash the package reports.
struct ErrorReport
{
    std::string identifier;
};

// The crash service's delegate.
class CrashesDelegate
{
public:
    virtual ~CrashesDelegate() = default;
    virtual std::vector<ErrorAttachment> attachmentsWithCrashes(const ErrorReport& report) = 0;
};

// The crash service's delegate; the package keeps it (as the real one keeps its delegate).
void setCrashesDelegate(std::shared_ptr<CrashesDelegate> delegate);
// Starts the package; raises an Exception when a test scripted a failure.
void start(const std::string& appSecret, const std::vector<std::string>& services);

// The test side.
struct Start
{
    std::string appSecret;
    std::vector<std::string> services;
};
// Every successful start since the last reset, in order.
std::vector<Start> starts();
// The next start raises an Exception with this name, reason and one user-information entry.
void scriptStartFailure(const std::string& name, const std::string& reason, const std::string& infoKey,
                        const std::string& infoValue);
// The crash service's delegate now, or null.
std::shared_ptr<CrashesDelegate> crashesDelegate();
// A crash happened before this start: the package asks the delegate for the report's attachments
// and answers them (none without a delegate or a start).
std::vector<ErrorAttachment> reportCrash(const ErrorReport& report);
// Drops the delegate, the script and the record.
void reset();

} // namespace crash_reporting

} // namespace macos_shim
