/*
 * Sets up an open panel that takes one folder, existing or newly made, and no files, then leaves
 * running it and collecting the result to the shared base.
 */
#include "bm-mac/Bremmel-CEF/Native/CFolderChooseDialogMac.h"

#include "shims/macos/OpenPanel.h"

#include <new>

namespace bremmel
{

IFolderChooseDialog* IFolderChooseDialog::create()
{
    // A failed allocation gives null here instead of an exception, so the caller has to check the
    // pointer.
    return new (std::nothrow) CFolderChooseDialogMac;
}

bool CFolderChooseDialogMac::showModal(std::vector<std::string>& fileUrls)
{
    macos_shim::OpenPanel panel;
    panel.setAllowsMultipleSelection(false);
    panel.setCanChooseFiles(false);
    panel.setCanChooseDirectories(true);
    panel.setCanCreateDirectories(true);
    panel.setTitle(title());
    return runPanel(panel, fileUrls, "CFolderChooseDialogMac::showModal");
}

} // namespace bremmel
