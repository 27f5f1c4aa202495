/*
 * Drains the queue of exit flags. processFlags peeks at the front type and processOneFlag passes
 * it to the method for that type, which pops the entry, checks the type again and then acts.
 * Clearing data first builds a list of paths and then removes them; restarting starts the
 * program's own executable. The queue is the only state that changes between steps, so each branch
 * has to pop exactly one entry.
 */
#include "bm-mac/Bremmel-CEF/App/AppExitFlagsHandler.h"

#include "bm-mac/Bremmel-CEF/App/AppGlobalObjects.h"
#include "bm-mac/Bremmel-CEF/App/LocalDataRemover.h"
#include "bm-mac/Bremmel-CEF/App/ProcessHelper.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"

#include <exception>

namespace bremmel
{

// A null queue means there is nothing to do. Entries run in queue order: with ClearData followed
// by Restart, the files are removed before the new process is started.
void AppExitFlagsHandler::processFlags(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects,
                                       const ProcessLauncher& launcher)
{
    if (!flags)
        return;
    // Every entry is taken out before anything in it can fail, so the loop ends.
    for (AppExitFlags::FlagTypes type = flags->getNextFlag(); type != AppExitFlags::NoFlag; type = flags->getNextFlag())
    {
        try
        {
            processOneFlag(flags, objects, type, launcher);
        }
        catch (const std::exception&)
        {
            // The log is closed by now; the entry is dropped and the next one runs.
        }
    }
}

void AppExitFlagsHandler::processOneFlag(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects,
                                         AppExitFlags::FlagTypes type, const ProcessLauncher& launcher)
{
    switch (type)
    {
    case AppExitFlags::Restart:
        processRestartFlag(flags, objects, launcher);
        break;
    case AppExitFlags::ClearData:
        processClearDataFlag(flags, objects);
        break;
    // An unknown type is still popped; left at the front, it would make the loop in processFlags
    // spin forever.
    default: {
        AppExitFlags::FlagTypes dropped;
        flags->popNextFlag(dropped);
        break;
    }
    }
}

void AppExitFlagsHandler::processClearDataFlag(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects)
{
    AppExitFlags::FlagTypes type;
    Poco::Any data;
    flags->popNextFlag(type, data);
    // The type was peeked earlier and is compared again with what was really popped. The entry is
    // already gone when this throws.
    if (type != AppExitFlags::ClearData)
        throw ModifiedFlagsException();
    // The cast throws when the data is empty or of another type, so a malformed entry deletes
    // nothing.
    const LocalDataTypes dataType = Poco::AnyCast<LocalDataTypes>(data);

    AppFilePathsCollector::FileList files;
    // The whole list is gathered before the first removal, so missing settings or configuration
    // throw while all files are still in place.
    getFilesToClearForDataType(objects, dataType, files);
    for (const auto& file : files)
        LocalDataRemover::removePath(file.first, file.second);
}

void AppExitFlagsHandler::processRestartFlag(Poco::SharedPtr<AppExitFlags> flags, const AppGlobalObjects& objects,
                                             const ProcessLauncher& launcher)
{
    AppExitFlags::FlagTypes type;
    Poco::Any data;
    flags->popNextFlag(type, data);
    if (type != AppExitFlags::Restart)
        throw ModifiedFlagsException();
    std::vector<std::string> args;
    // No data means a restart without arguments. Data of another type throws here, before anything
    // is launched.
    if (!data.empty())
        args = Poco::AnyCast<std::vector<std::string>>(data);

    const std::string executable = ProcessHelper::getOwnExecutablePath();
    // An empty std::function tests false, which selects the default launcher.
    if (launcher)
        launcher(executable, args);
    else
        ProcessHelper::launchProcess(executable, args);
}

void AppExitFlagsHandler::getFilesToClearForDataType(const AppGlobalObjects& objects, LocalDataTypes type,
                                                     AppFilePathsCollector::FileList& files)
{
    if (!objects.settings)
        throw IncompleteGlobalObjects();
    const AppGlobalSettings& settings = *objects.settings;
    std::string path;
    switch (type)
    {
    case LocalDatabase:
    case BrowserCache:
    case SettingsFile:
        AppFilePathsCollector::getFilesForDataType(objects, type, files);
        break;
    case LogFiles: {
        if (!objects.transfersConfig)
            throw IncompleteGlobalObjects();
        settings.getAppFilesPath(path);
        // Matches by prefix, so files whose names continue after the base name, such as a numbered
        // log, are listed too.
        for (const std::string& log : AppFilePathsCollector::existingPathsStartingWith(
                 path + "/" + bm_transfers::CBmTransfersGlobalConfig::getFirstLogFileName()))
            files[log] = true;
        settings.getAppLogPath(path);
        for (const std::string& log : AppFilePathsCollector::existingPathsStartingWith(path))
            files[log] = true;
        break;
    }
    // Adds nothing, so a clear-data entry with this type removes no files.
    case IssueReportLogs:
        break;
    }
}

} // namespace bremmel
