#pragma once

#include <string>

namespace bremmel
{

// Whether the system hides a file or folder from the user.
class IFileAttributesChecker
{
public:
    virtual ~IFileAttributesChecker() = default;

    // False when the item's information cannot be read.
    virtual bool isHidden(const std::string& path, bool isDirectory) = 0;

    // The caller owns the answer.
    static IFileAttributesChecker* create();
};

} // namespace bremmel
