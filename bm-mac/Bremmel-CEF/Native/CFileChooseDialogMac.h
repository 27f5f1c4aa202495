#pragma once

#include "bm-mac/Bremmel-CEF/Native/CFsItemChooseDialogBase.h"
#include "bm-mac/Bremmel-CEF/Native/IFileChooseDialog.h"

namespace bremmel
{

// The file chooser on macOS: a system open panel.
class CFileChooseDialogMac : public IFileChooseDialog, public CFsItemChooseDialogBase
{
public:
    bool showModal(std::vector<std::string>& fileUrls) override;
};

} // namespace bremmel
