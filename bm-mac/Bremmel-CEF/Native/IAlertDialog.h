#pragma once

#include "bm-mac/Bremmel-CEF/Native/DialogStyle.h"

#include <string>

namespace bremmel
{

class INativeUiDataHolder;

// A message the user acknowledges.
class IAlertDialog
{
public:
    virtual ~IAlertDialog() = default;
    // A new alert owned by the caller.
    static IAlertDialog* create();
    // Shows the message (UTF-8) and returns when the user has dismissed it. The parent is not used
    // on macOS.
    virtual void show(const std::string& message, DialogStyle style, INativeUiDataHolder* parent) = 0;
};

} // namespace bremmel
