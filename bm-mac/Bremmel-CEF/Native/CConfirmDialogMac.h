#pragma once

#include "bm-mac/Bremmel-CEF/Native/IConfirmDialog.h"

namespace bremmel
{

// The confirmation on macOS: a system alert with "Yes" and "No".
class CConfirmDialogMac : public IConfirmDialog
{
public:
    bool show(const std::string& message, DialogStyle style) override;
};

} // namespace bremmel
