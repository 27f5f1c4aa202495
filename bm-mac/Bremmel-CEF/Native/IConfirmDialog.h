#pragma once

#include "bm-mac/Bremmel-CEF/Native/DialogStyle.h"

#include <string>

namespace bremmel
{

class INativeUiDataHolder;

// A yes/no question to the user.
class IConfirmDialog
{
public:
    virtual ~IConfirmDialog() = default;
    // A new confirmation owned by the caller. The parent is not used on macOS.
    static IConfirmDialog* create(INativeUiDataHolder* parent);
    // Asks the question (UTF-8) and answers true only when the user chose "Yes".
    virtual bool show(const std::string& message, DialogStyle style) = 0;
};

} // namespace bremmel
