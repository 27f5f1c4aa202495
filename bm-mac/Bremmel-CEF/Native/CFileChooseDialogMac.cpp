/*
 * Sets up a system open panel for picking one or more files but no folders, then leaves running it
 * to runPanel.
 */
#include "bm-mac/Bremmel-CEF/Native/CFileChooseDialogMac.h"

#include "shims/macos/OpenPanel.h"

#include <new>

namespace bremmel
{

IFileChooseDialog* IFileChooseDialog::create()
{
    // Gives null instead of throwing when the memory cannot be had, so callers must check.
    return new (std::nothrow) CFileChooseDialogMac;
}

bool CFileChooseDialogMac::showModal(std::vector<std::string>& fileUrls)
{
    macos_shim::OpenPanel panel;
    panel.setAllowsMultipleSelection(true);
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setTitle(title());
    return runPanel(panel, fileUrls, "CFileChooseDialogMac::showModal");
}

} // namespace bremmel
