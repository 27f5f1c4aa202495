#pragma once

#include "bm-transfers/Files/FileSystemEvent.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "shims/efsw/FileWatchListener.h"

#include <Poco/Mutex.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <string>

namespace efsw
{
class FileWatcher;
}

namespace bm_transfers
{

// The process-wide owner of the directory watcher. It keeps one watcher (and its thread) while any
// folder is watched and routes each event by watch id to the callback that asked for the watch.
class CDirectoriesWatcher : public CSingleton<CDirectoriesWatcher>, public efsw::FileWatchListener
{
public:
    // Receives the events of one watch, on the watcher's thread, without the directories watcher's
    // mutex held. It must not stop a watch from there: unwatchDirectory waits while a call for its
    // watch runs, so its caller must not hold a lock that this callback takes either.
    class IWatchCallback
    {
    public:
        virtual ~IWatchCallback() = default;
        virtual void onWatchEvent(unsigned long watchId, const std::string& directory, const std::string& fileName,
                                  files_watch::FileSystemEvent event) = 0;
    };

    // The id that names no watch.
    static constexpr unsigned long NO_WATCH_ID = 4294967295UL;

    CDirectoriesWatcher();
    ~CDirectoriesWatcher() override;
    CDirectoriesWatcher(const CDirectoriesWatcher&) = delete;
    CDirectoriesWatcher& operator=(const CDirectoriesWatcher&) = delete;

    // Watches the entries of directory (not its sub-folders) for callback; answers the watch id, or
    // NO_WATCH_ID when the folder cannot be watched.
    unsigned long watchDirectory(const std::string& directory, IWatchCallback* callback);
    unsigned long watchDirectory(const std::wstring& directory, IWatchCallback* callback);
    // Ends the watch; when it was the last one the watcher and its thread go too. After the call
    // returns its callback is not called again (a call already running is waited for).
    void unwatchDirectory(unsigned long watchId);

    void handleFileAction(long watchId, const std::string& directory, const std::string& fileName,
                          efsw::Actions::Action action, std::string oldFileName) override;

    static files_watch::FileSystemEvent FwActionToFsEvent(efsw::Actions::Action action);

private:
    // m_mutex guards every member below. It is taken before the logger's lock and is never held while
    // a callback runs, so the locks a callback takes and those its watch's owners hold stay apart.
    // m_delivering names the watch whose callback runs (one at a time, on the watcher's thread);
    // unwatchDirectory waits on m_delivered until it is another. The watcher is deleted with m_mutex
    // released (its thread may be waiting for it); m_removing is set meanwhile, so that its last events
    // are dropped and a new watch waits on m_removed until the old thread has ended.
    Poco::FastMutex m_mutex;
    std::unique_ptr<efsw::FileWatcher> m_watcherPtr;
    std::map<unsigned long, IWatchCallback*> m_callbacks;
    unsigned long m_delivering = NO_WATCH_ID;
    std::condition_variable_any m_delivered;
    bool m_removing = false;
    std::condition_variable_any m_removed;
};

} // namespace bm_transfers
