#pragma once

#include "bm-mac/Bremmel-CEF/Native/IFsItemChooseDialog.h"

namespace macos_shim
{
class OpenPanel;
}

namespace bremmel
{

// The choosers' shared part: the title, and running a configured open panel.
class CFsItemChooseDialogBase : public virtual IFsItemChooseDialog
{
public:
    void setTitle(const std::string& title) override;
    const std::string& title() const;

protected:
    // Runs the panel and appends what was chosen (see showModal); `name` names the chooser in the log.
    static bool runPanel(macos_shim::OpenPanel& panel, std::vector<std::string>& fileUrls, const char* name);

private:
    std::string m_title;
};

} // namespace bremmel
