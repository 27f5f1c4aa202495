#pragma once

#include <string>

namespace efsw
{

// Id of one watch; negative values are the errors of addWatch.
using WatchID = long;

namespace Actions
{
// What happened to an entry of a watched folder.
enum Action
{
    Add = 1,
    Delete = 2,
    Modified = 3,
    Moved = 4
};
} // namespace Actions

using Action = Actions::Action;

namespace Errors
{
// Answers of addWatch that are no watch.
enum Error
{
    FileNotFound = -1,
    FileRepeated = -2,
    FileOutOfScope = -3,
    FileNotReadable = -4,
    FileRemote = -5,
    Unspecified = -6
};
} // namespace Errors

// Receives the actions of the watches it was added with, on the watcher's own thread.
class FileWatchListener
{
public:
    virtual ~FileWatchListener() = default;

    // directory is the folder exactly as it was given to addWatch; for a move, fileName is the new
    // name and oldFileName the name the entry had before.
    virtual void handleFileAction(WatchID watchid, const std::string& directory, const std::string& fileName,
                                  Action action, std::string oldFileName = "") = 0;
};

} // namespace efsw
