#pragma once

#include <string>

namespace bremmel
{
namespace local_path
{

// The last component of a path: the file name, or the last folder's name when the path ends in "/".
// Empty for an empty path and for "/".
std::string getDirNameFromPath(const std::string& path);

// Turns the platform's path separators into "/"; paths here use "/" already, so nothing changes.
void pathSeparatorToSlash(std::string& path);

} // namespace local_path
} // namespace bremmel
