/*
 * Records what a crash reporting package would be told and lets tests play its part. start logs
 * each successful call or throws a failure set by scriptStartFailure, and reportCrash hands a
 * report to the delegate once a start was recorded. All state sits in one Package behind its
 * mutex.
 */
#include "shims/macos/CrashReporting.h"

#include "shims/macos/Exception.h"

#include <mutex>

namespace macos_shim
{
namespace crash_reporting
{

const char* const kAnalyticsService = "Analytics";
const char* const kCrashesService = "Crashes";

namespace
{

struct Failure
{
    bool scripted = false;
    std::string name;
    std::string reason;
    std::string infoKey;
    std::string infoValue;
};

struct Package
{
    std::mutex mutex;
    std::shared_ptr<CrashesDelegate> delegate;
    std::vector<Start> starts;
    Failure failure;
};

Package& package()
{
    static Package* const instance = new Package;
    return *instance;
}

} // namespace

void setCrashesDelegate(std::shared_ptr<CrashesDelegate> delegate)
{
    Package& p = package();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.delegate = std::move(delegate);
}

void start(const std::string& appSecret, const std::vector<std::string>& services)
{
    Package& p = package();
    Failure failure;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        // Taken and cleared under one lock, so a scripted failure strikes a single start; that
        // call is not recorded, and the next one succeeds.
        failure = p.failure;
        p.failure = Failure();
        if (!failure.scripted)
        {
            p.starts.push_back(Start{appSecret, services});
            return;
        }
    }
    throw Exception(failure.name, failure.reason, {{failure.infoKey, failure.infoValue}});
}

std::vector<Start> starts()
{
    Package& p = package();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.starts;
}

void scriptStartFailure(const std::string& name, const std::string& reason, const std::string& infoKey,
                        const std::string& infoValue)
{
    Package& p = package();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.failure = Failure{true, name, reason, infoKey, infoValue};
}

std::shared_ptr<CrashesDelegate> crashesDelegate()
{
    Package& p = package();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.delegate;
}

std::vector<ErrorAttachment> reportCrash(const ErrorReport& report)
{
    // The delegate is called after the lock is released, so it may use these functions without
    // deadlocking on the mutex. The copied pointer keeps it alive even if reset runs meanwhile.
    std::shared_ptr<CrashesDelegate> delegate;
    {
        Package& p = package();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.starts.empty())
            return {};
        delegate = p.delegate;
    }
    if (!delegate)
        return {};
    return delegate->attachmentsWithCrashes(report);
}

void reset()
{
    Package& p = package();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.delegate.reset();
    p.starts.clear();
    // Also drops a scripted failure that no start has used up, so it cannot leak into the next
    // test.
    p.failure = Failure();
}

} // namespace crash_reporting
} // namespace macos_shim
