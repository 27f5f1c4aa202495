#pragma once

#include "bm-mac/Bremmel-CEF/App/AppGlobalSettings.h"

#include <Poco/SharedPtr.h>

#include <stdexcept>

namespace bm_transfers
{
class CBmTransfersGlobalConfig;
}

namespace bremmel
{

class ILogger;

// The objects the run sequence shares with the command-line handler, the menu controller and the
// exit-flag and issue-report code. Nothing here is owned but the settings' share.
struct AppGlobalObjects
{
    Poco::SharedPtr<AppGlobalSettings> settings;
    // The transfer library's configuration singleton.
    bm_transfers::CBmTransfersGlobalConfig* transfersConfig = nullptr;
    // The start-up logger, which holds lines until the log file is open.
    ILogger* logger = nullptr;
};

// Thrown where an operation needs an object the AppGlobalObjects lack.
class IncompleteGlobalObjects : public std::runtime_error
{
public:
    IncompleteGlobalObjects()
        : std::runtime_error("One of the objects passed in AppGlobalObjects is either incomplete or invalid!")
    {}
};

} // namespace bremmel
