#pragma once

#include "bm-mac/Bremmel-CEF/App/CommandLineParser.h"

#include <cstdint>

namespace bremmel
{

struct AppGlobalObjects;

// Carries out the command line's commands at start, before the log, the database or the settings
// are opened: wait for an earlier process, remove the browser log, clear the chosen data. Lines go
// to the start-up logger of the global objects. Main thread only.
class CommandLineCommandsHandler
{
public:
    // How long start-up waits for an earlier process.
    static constexpr uint32_t kWaitForProcessTimeoutMs = 30000;

    // Throws IncompleteGlobalObjects when `objects` carry no logger. Both must outlive the handler.
    CommandLineCommandsHandler(const CommandLineParser::ParsedParams& params, const AppGlobalObjects& objects,
                               uint32_t waitTimeoutMs = kWaitForProcessTimeoutMs);

    // The commands in order; the first failing one is logged and ends the rest.
    void handle();

    void waitForProcessCompletion(uint32_t pid);
    // A browser log that is not there is nothing to remove.
    void removeCefLog();
    // Deletes the files of every requested type in order, logging each; paths that are not there
    // are skipped, and the first deletion that fails ends the clearing.
    void clearAppData();

private:
    const CommandLineParser::ParsedParams& m_params;
    const AppGlobalObjects& m_objects;
    uint32_t m_waitTimeoutMs;
};

} // namespace bremmel
