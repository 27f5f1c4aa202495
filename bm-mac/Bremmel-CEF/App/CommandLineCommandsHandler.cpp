/*
 * Turns parsed start-up options into actions, with handle() as the entry point that fixes their
 * order and catches what the steps throw. The wait goes first because an earlier process may still
 * be using the files that the later steps delete. Paths come from the settings or from
 * AppFilePathsCollector, and LocalDataRemover does the deleting.
 */
#include "bm-mac/Bremmel-CEF/App/CommandLineCommandsHandler.h"

#include "bm-mac/Bremmel-CEF/App/AppFilePathsCollector.h"
#include "bm-mac/Bremmel-CEF/App/AppGlobalObjects.h"
#include "bm-mac/Bremmel-CEF/App/AppLog.h"
#include "bm-mac/Bremmel-CEF/App/LocalDataRemover.h"
#include "bm-mac/Bremmel-CEF/App/ProcessHelper.h"

#include <exception>

namespace bremmel
{

CommandLineCommandsHandler::CommandLineCommandsHandler(const CommandLineParser::ParsedParams& params,
                                                       const AppGlobalObjects& objects, uint32_t waitTimeoutMs)
    : m_params(params), m_objects(objects), m_waitTimeoutMs(waitTimeoutMs)
{
    if (!m_objects.logger)
        throw IncompleteGlobalObjects();
}

void CommandLineCommandsHandler::handle()
{
    try
    {
        if (m_params.waitForPid != 0)
            waitForProcessCompletion(m_params.waitForPid);
        if (m_params.removeCefLog)
            removeCefLog();
        if (!m_params.dataToClear.empty())
            clearAppData();
    }
    catch (const std::exception& e)
    {
        BM_APP_LOG_WITH(m_objects.logger, error, "Exception caught when handling command line command: " << e.what());
    }
}

void CommandLineCommandsHandler::waitForProcessCompletion(uint32_t pid)
{
    // A wait that fails is only logged, so the removals after it still run.
    if (!ProcessHelper::waitForProcessWithPidToComplete(pid, m_waitTimeoutMs))
        BM_APP_LOG_WITH(m_objects.logger, warning, "Failed to wait for completion of the process with pid: " << pid);
}

void CommandLineCommandsHandler::removeCefLog()
{
    // The constructor insists on the logger alone, so the settings are checked here, before they
    // are used.
    if (!m_objects.settings)
        throw IncompleteGlobalObjects();
    std::string path;
    m_objects.settings->getBrowserLogPath(path);
    LocalDataRemover::removePath(path, true);
}

void CommandLineCommandsHandler::clearAppData()
{
    for (LocalDataTypes type : m_params.dataToClear)
    {
        AppFilePathsCollector::FileList files;
        AppFilePathsCollector::getFilesForDataType(m_objects, type, files);
        for (const auto& file : files)
        {
            // Duplicate requests end here: after "--reset-data --reset-logs" the log files are
            // listed twice, and the second pass skips those already gone.
            if (!LocalDataRemover::exists(file.first))
                continue;
            BM_APP_LOG_WITH(m_objects.logger, information, "Removing file: " << file.first);
            LocalDataRemover::removePath(file.first, file.second);
        }
    }
}

} // namespace bremmel
