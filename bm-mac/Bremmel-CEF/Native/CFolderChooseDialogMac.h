#pragma once

#include "bm-mac/Bremmel-CEF/Native/CFsItemChooseDialogBase.h"
#include "bm-mac/Bremmel-CEF/Native/IFolderChooseDialog.h"

namespace bremmel
{

// The folder chooser on macOS: a system open panel.
class CFolderChooseDialogMac : public IFolderChooseDialog, public CFsItemChooseDialogBase
{
public:
    bool showModal(std::vector<std::string>& fileUrls) override;
};

} // namespace bremmel
