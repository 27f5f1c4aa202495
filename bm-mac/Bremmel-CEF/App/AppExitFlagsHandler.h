#pragma once

#include "bm-mac/Bremmel-CEF/App/AppExitFlags.h"
#include "bm-mac/Bremmel-CEF/App/AppFilePathsCollector.h"
#include "bm-mac/Bremmel-CEF/App/LocalDataTypes.h"

#include <Poco/SharedPtr.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bremmel
{

struct AppGlobalObjects;

// Carries out the queued exit flags once the browser, the transfer library and the log have shut
// down, so nothing here logs. One failing entry is dropped and the next one runs.
class AppExitFlagsHandler
{
public:
    class ModifiedFlagsException : public std::runtime_error
    {
    public:
        ModifiedFlagsException() : std::runtime_error("AppExitFlags got modified while class has been processing flags")
        {}
    };

    // Starts the executable at an absolute path with the given arguments and does not wait for it.
    // ProcessHelper::launchProcess unless another is handed in.
    using ProcessLauncher = std::function<void(const std::string& executable, const std::vector<std::string>& args)>;

    static void processFlags(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects,
                             const ProcessLauncher& launcher = ProcessLauncher());
    static void processOneFlag(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects,
                               AppExitFlags::FlagTypes type, const ProcessLauncher& launcher = ProcessLauncher());
    // Each takes the front entry out first and throws ModifiedFlagsException when it is of the other
    // type.
    static void processClearDataFlag(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects);
    // Starts the running executable again, by the absolute path the system reports for it (never the
    // first argument as received, which depends on PATH and the current folder).
    static void processRestartFlag(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects,
                                   const ProcessLauncher& launcher = ProcessLauncher());

    // The paths a clear-data flag deletes for `type`.
    static void getFilesToClearForDataType(const AppGlobalObjects& objects, LocalDataTypes type,
                                           AppFilePathsCollector::FileList& files);
};

} // namespace bremmel
