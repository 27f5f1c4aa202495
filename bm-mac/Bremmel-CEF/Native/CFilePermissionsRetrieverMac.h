#pragma once

#include "bm-mac/Bremmel-CEF/Native/IFilePermissionsRetriever.h"

namespace bremmel
{

// Asks the system (POSIX access) for read and write access.
class CFilePermissionsRetrieverMac : public IFilePermissionsRetriever
{
public:
    int getPermissions(const std::string& path) override;
};

} // namespace bremmel
