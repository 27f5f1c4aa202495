#pragma once

#include "bm-mac/Bremmel-CEF/Native/IFsItemChooseDialog.h"

namespace bremmel
{

// Lets the user choose one folder.
class IFolderChooseDialog : public virtual IFsItemChooseDialog
{
public:
    // A new chooser owned by the caller; null when memory is short.
    static IFolderChooseDialog* create();
};

} // namespace bremmel
