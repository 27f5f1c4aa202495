/*
 * Supplies the macOS factory, which ignores its arguments and creates nothing.
 */
#include "bm-mac/Bremmel-CEF/Native/IAboutDialog.h"

namespace bremmel
{

IAboutDialog* IAboutDialog::Create(INativeUiDataHolder*, const std::string&, const std::string&)
{
    return nullptr;
}

} // namespace bremmel
