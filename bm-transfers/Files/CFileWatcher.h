#pragma once

#include "bm-transfers/Files/CDirectoriesWatcher.h"
#include "bm-transfers/Files/FileSystemEvent.h"

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>

#include <string>

namespace bm_transfers
{

// Watches one file through a watch on its folder and raises changeEvent for changes of that file
// only. The event fires on the watcher's thread. stopWatching() (and so the destructor) waits while
// the event is being raised: it must not be called from a subscriber, nor with a lock held that a
// subscriber takes; the owner stops the watcher first and then takes its own lock.
class CFileWatcher : private CDirectoriesWatcher::IWatchCallback
{
public:
    // Start results.
    enum
    {
        WATCH_OK = 0,
        WATCH_FAILED = 2,
        WATCH_OTHER_FILE = 5
    };

    Poco::BasicEvent<files_watch::FileSystemEvent> changeEvent;

    CFileWatcher();
    ~CFileWatcher() override;
    CFileWatcher(const CFileWatcher&) = delete;
    CFileWatcher& operator=(const CFileWatcher&) = delete;

    // 0 when watching (also when this file was already watched), 5 when another file is watched,
    // 2 when the folder cannot be watched.
    int startWatching(const std::string& filePath);
    void stopWatching();
    bool isStarted() const;

private:
    void onWatchEvent(unsigned long watchId, const std::string& directory, const std::string& fileName,
                      files_watch::FileSystemEvent event) override;

    CDirectoriesWatcher* m_directoriesWatcher;

    // m_stateMutex guards the fields below. It is a leaf: never held while calling the directories
    // watcher or raising the event.
    mutable Poco::FastMutex m_stateMutex;
    unsigned long m_watchId = CDirectoriesWatcher::NO_WATCH_ID;
    std::string m_fileName;
    std::string m_folder;
    // Set while the watch is being added and its id is not stored yet: events then come from it.
    bool m_starting = false;
};

} // namespace bm_transfers
