#pragma once

#include <string>

namespace bremmel
{

// Deletes the files and folders that make up local data (see AppFilePathsCollector).
class LocalDataRemover
{
public:
    // Deletes `path`, with everything in it when it is not a plain file (a folder). A symbolic link
    // is removed itself, never followed. Answers false when nothing was at the path, so that clearing
    // data that is not there is no failure; any other failure throws the file system's error.
    static bool removePath(const std::string& path, bool plainFile);
    // Whether anything (a dangling link too) is at `path`.
    static bool exists(const std::string& path);
};

} // namespace bremmel
