#pragma once

#include "bm-mac/Bremmel-CEF/Native/IAlertDialog.h"

namespace bremmel
{

// The alert on macOS: a system notice with one button.
class CAlertDialogMac : public IAlertDialog
{
public:
    void show(const std::string& message, DialogStyle style, INativeUiDataHolder* parent) override;
};

} // namespace bremmel
