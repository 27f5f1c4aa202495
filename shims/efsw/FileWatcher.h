#pragma once

#include "shims/efsw/FileWatchListener.h"

#include <memory>
#include <string>

namespace efsw
{

// Watches folders and calls each watch's listener for the actions on the folder's entries.
// The events are read on one thread of the watcher, started by watch() and stopped and joined by
// the destructor. Several watches may name the same folder; each gets its own id and its own calls.
// Listeners are called without any lock of the watcher held, so a listener may add or remove watches;
// a listener is not called for a watch that was removed before the event was read.
class FileWatcher
{
public:
    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Adds a watch on the entries of directory; answers its id (1 and up), or an Errors value:
    // FileNotFound for a missing folder or one that is no folder, FileNotReadable when access is
    // refused, Unspecified otherwise (recursive watches among them: they are not supported).
    WatchID addWatch(const std::string& directory, FileWatchListener* listener, bool recursive = false);

    // Removes one watch; an unknown id is ignored.
    void removeWatch(WatchID watchid);
    // Removes every watch added with exactly this folder text.
    void removeWatch(const std::string& directory);

    // Starts delivering events; calls after the first do nothing.
    void watch();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace efsw
