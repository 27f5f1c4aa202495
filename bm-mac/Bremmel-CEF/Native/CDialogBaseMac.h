#pragma once

#include "bm-mac/Bremmel-CEF/Native/IBmDialog.h"

#include <memory>

namespace macos_shim
{
class Window;
}

namespace bremmel
{

// The modal-dialog base on macOS: ShowModal runs the application's modal loop for the window the
// concrete dialog makes in initModal; closing that window, or CloseDialog, ends the loop.
class CDialogBaseMac : public virtual IBmDialog
{
public:
    // The parent is kept but not used for placement on macOS.
    explicit CDialogBaseMac(INativeUiDataHolder* parent);
    ~CDialogBaseMac() override;

    bool ShowModal() override;
    // Nothing on macOS.
    void HideDialog() override;
    // Posts to the main queue: close the kept window, when there is one, and end its modal loop.
    // A post that runs after this dialog was destroyed does nothing.
    void CloseDialog() override;
    // Nothing on macOS.
    void ShowHiddenDialog() override;

    // Ends the modal loop of the kept window; the callback objects call it when their window closes.
    void onAfterCloseDialog();

protected:
    // Creates and shows the concrete window; null on failure.
    virtual std::shared_ptr<macos_shim::Window> initModal() = 0;

    INativeUiDataHolder* parent() const;

private:
    void closeKeptWindow();

    INativeUiDataHolder* m_parent;
    // The window the last ShowModal ran; null before.
    std::shared_ptr<macos_shim::Window> m_window;
    // Lives exactly as long as this dialog: a posted close holds it weakly and looks first.
    std::shared_ptr<CDialogBaseMac*> m_alive;
};

} // namespace bremmel
