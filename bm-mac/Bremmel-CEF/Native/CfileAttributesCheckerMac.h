#pragma once

#include "bm-mac/Bremmel-CEF/Native/IFileAttributesChecker.h"

namespace bremmel
{

// Reads the invisible flag of the item's Launch Services information.
class CfileAttributesCheckerMac : public IFileAttributesChecker
{
public:
    bool isHidden(const std::string& path, bool isDirectory) override;
};

} // namespace bremmel
