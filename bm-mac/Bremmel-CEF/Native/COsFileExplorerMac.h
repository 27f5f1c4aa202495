#pragma once

#include "bm-mac/Bremmel-CEF/Native/IOsFileExplorer.h"

namespace bremmel
{

// Opens through the desktop's default applications (the system's workspace and Launch Services).
class COsFileExplorerMac : public IOsFileExplorer
{
public:
    bool openFolder(const std::string& path) override;
    bool openURL(const std::string& url) override;
};

} // namespace bremmel
