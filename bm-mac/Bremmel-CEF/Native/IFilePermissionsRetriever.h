#pragma once

#include <string>

namespace bremmel
{

// What this process may do with a file or folder.
class IFilePermissionsRetriever
{
public:
    enum Permission
    {
        Read = 1,
        Write = 2
    };

    virtual ~IFilePermissionsRetriever() = default;

    // Read and Write or-ed; 0 when neither is allowed or the path does not exist.
    virtual int getPermissions(const std::string& path) = 0;

    // The caller owns the answer.
    static IFilePermissionsRetriever* create();
};

} // namespace bremmel
