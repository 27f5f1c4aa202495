#pragma once

#include "bm-mac/Bremmel-CEF/Native/INativeUiDataHolder.h"

namespace bremmel
{

// A modal dialog of the application. Every dialog interface and class takes it as a virtual
// base, so one dialog object has one IBmDialog. Main thread only, but CloseDialog.
class IBmDialog : public INativeUiDataHolder
{
public:
    ~IBmDialog() override = default;
    // Shows the dialog and runs the application's modal loop until the dialog ends it. Answers
    // whether the dialog ran, not what the user chose: choices travel through each dialog's callbacks.
    virtual bool ShowModal() = 0;
    virtual void HideDialog() = 0;
    // Closes the dialog and ends its modal loop, later, on the main thread. Safe from any thread;
    // returns at once.
    virtual void CloseDialog() = 0;
    virtual void ShowHiddenDialog() = 0;
};

} // namespace bremmel
