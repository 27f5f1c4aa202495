/*
 * Builds the clear-data window in code, collects the ticked boxes and passes them to a dialog
 * object. A press on OK turns the boxes into a list of type bits, which goes through the delegate
 * to WindowCallback; that rebuilds the dialog's selection and fires its callback. The callback's
 * answer decides whether the window closes. Cancel and the close button skip the selection and
 * just report the close. loadWindow must run before windowDidLoad, which uses the window it
 * stored.
 */
#include "bm-mac/Bremmel-CEF/Native/ClearAppDataWindowController.h"

#include "bm-mac/Bremmel-CEF/Native/CClearAppDataWindowBase.h"
#include "bm-mac/Bremmel-CEF/Native/CDialogBaseMac.h"

namespace bremmel
{

namespace
{

const std::uint32_t kAllDataTypes = IClearAppDataWindow::LocalDatabase | IClearAppDataWindow::WebData |
                                    IClearAppDataWindow::LogFiles | IClearAppDataWindow::LocalSettings;

} // namespace

// An empty list, or no dialog object, answers true: pressing OK with nothing ticked closes the
// window without firing the callback.
bool WindowCallback::dataTypesSelected(const std::vector<std::uint32_t>& types)
{
    if (types.empty() || !pWindowImpl)
        return true;
    // Each press starts from nothing: the selection is what is ticked now.
    pWindowImpl->removeDataTypeSelected(static_cast<IClearAppDataWindow::DataTypesUi>(kAllDataTypes));
    // With web data and log files ticked, types is {2, 4}: the mask 15 (1 + 2 + 4 + 8) is removed
    // first, then 2 and 4 are added.
    for (const std::uint32_t type : types)
        pWindowImpl->addDataTypeSelected(static_cast<IClearAppDataWindow::DataTypesUi>(type));
    return pWindowImpl->fireDataSelectedCallback();
}

void WindowCallback::onClose()
{
    // The cast gives null when there is no dialog object or it is no CDialogBaseMac; the close is
    // then dropped silently.
    if (auto* dialog = dynamic_cast<CDialogBaseMac*>(pWindowImpl))
        dialog->onAfterCloseDialog();
}

ClearAppDataWindowController::ClearAppDataWindowController() : macos_shim::WindowController("ClearAppDataWindow") {}

ClearAppDataWindowController::~ClearAppDataWindowController()
{
    // The window may outlive its controller (the dialog keeps it): nothing of it may reach back here.
    if (!clearWindow)
        return;
    // A delegate that someone else has installed since stays in place.
    if (clearWindow->delegate() == this)
        clearWindow->setDelegate(nullptr);
    // The OK and Cancel actions capture this, so a press after destruction would call into a dead
    // object.
    for (const std::shared_ptr<macos_shim::Button>& button : clearWindow->buttons())
        button->setAction(nullptr);
}

std::shared_ptr<macos_shim::Window> ClearAppDataWindowController::loadWindow()
{
    // The nib's content: layout and texts.
    auto window = std::make_shared<macos_shim::Window>("Clear Application Data");
    const auto add = [&](const char* identifier, macos_shim::Button::Type type, const char* title) {
        auto button = std::make_shared<macos_shim::Button>(identifier, type, title);
        window->addButton(button);
        // The outlets are raw pointers; the buttons live as long as the window holds them.
        return button.get();
    };
    localDbCheck = add("localDbCheck", macos_shim::Button::Type::CheckBox, "Transfer database");
    webDataCheck = add("webDataCheck", macos_shim::Button::Type::CheckBox, "Web data (cache and cookies)");
    logFileCheck = add("logFileCheck", macos_shim::Button::Type::CheckBox, "Log files");
    localSettingsCheck = add("localSettingsCheck", macos_shim::Button::Type::CheckBox, "Settings");
    add("okButton", macos_shim::Button::Type::Push, "OK")->setAction([this] { okButtonClicked(); });
    add("cancelButton", macos_shim::Button::Type::Push, "Cancel")->setAction([this] { cancelButtonClicked(); });
    // windowDidLoad uses clearWindow without a null check, so it has to be set here.
    clearWindow = window;
    return window;
}

void ClearAppDataWindowController::windowDidLoad()
{
    clearWindow->setDelegate(this);
    clearWindow->center();
}

void ClearAppDataWindowController::okButtonClicked()
{
    if (!delegate)
        return;
    const std::pair<macos_shim::Button*, std::uint32_t> boxes[] = {
        {localDbCheck, IClearAppDataWindow::LocalDatabase},
        {webDataCheck, IClearAppDataWindow::WebData},
        {logFileCheck, IClearAppDataWindow::LogFiles},
        {localSettingsCheck, IClearAppDataWindow::LocalSettings},
    };
    std::vector<std::uint32_t> types;
    for (const auto& box : boxes)
    {
        if (box.first && box.first->state())
            types.push_back(box.second);
    }
    // On false the window stays open with its ticks unchanged and onClose is not sent, so the user
    // can choose again.
    if (!delegate->dataTypesSelected(types))
        return;
    if (clearWindow)
        clearWindow->close();
    delegate->onClose();
}

void ClearAppDataWindowController::cancelButtonClicked()
{
    if (clearWindow)
        clearWindow->close();
    if (delegate)
        delegate->onClose();
}

bool ClearAppDataWindowController::windowShouldClose(macos_shim::Window&)
{
    if (delegate)
        delegate->onClose();
    return true;
}

} // namespace bremmel
