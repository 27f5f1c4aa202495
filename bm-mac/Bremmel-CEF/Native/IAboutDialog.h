#pragma once

#include "bm-mac/Bremmel-CEF/Native/IBmDialog.h"

#include <string>

namespace bremmel
{

// The about dialog of systems that have none of their own.
class IAboutDialog : public virtual IBmDialog
{
public:
    // Null on macOS, whose about panel is the system's: callers then have no about dialog.
    static IAboutDialog* Create(INativeUiDataHolder* parent, const std::string& resourcesDir,
                                const std::string& appVersion);
};

} // namespace bremmel
