/*
 * Delivers file events from one shared efsw watcher to the callback registered for each watch id.
 * The first watch creates the watcher and starts its thread; removing the last one deletes both.
 * m_mutex guards the callback map and the flags, but is released around the callback and while the
 * watcher is deleted, since efsw's thread takes it in handleFileAction. Two conditions cover those
 * gaps: m_delivered lets a removal wait for a running callback, and m_removed lets a new watch
 * wait for a deletion.
 */
#include "bm-transfers/Files/CDirectoriesWatcher.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "shims/bmt-core/StringConvert.h"
#include "shims/efsw/FileWatcher.h"

#include <exception>

namespace bm_transfers
{

CDirectoriesWatcher::CDirectoriesWatcher() = default;

CDirectoriesWatcher::~CDirectoriesWatcher()
{
    // Deleted after the lock is released, because its thread may be blocked on m_mutex in
    // handleFileAction; with m_removing set, that call returns without a callback.
    std::unique_ptr<efsw::FileWatcher> watcher;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_removing = true;
        watcher.swap(m_watcherPtr);
        m_callbacks.clear();
    }
    watcher.reset();
}

unsigned long CDirectoriesWatcher::watchDirectory(const std::string& directory, IWatchCallback* callback)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    try
    {
        BM_LOG_INFO("Start watching directory: " << directory);
        // A watcher still being deleted must be gone first: its thread may want our mutex to finish.
        m_removed.wait(m_mutex, [this] { return !m_removing; });
        if (!m_watcherPtr)
        {
            BM_LOG_INFO("Creating efsw file watcher...");
            m_watcherPtr.reset(new efsw::FileWatcher());
            m_watcherPtr->watch();
        }
        // The lock is still held, so an event raised at once waits in handleFileAction until the
        // callback is in the map. The watch is not recursive.
        const efsw::WatchID id = m_watcherPtr->addWatch(directory, this, false);
        if (id < 0)
        {
            BM_LOG_ERROR("Directory watch refused, error: " << id);
            return NO_WATCH_ID;
        }
        const unsigned long watchId = static_cast<unsigned long>(id);
        m_callbacks[watchId] = callback;
        BM_LOG_INFO("Directory watch id: " << watchId);
        return watchId;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception caught when adding directory to watch list: " << e.what());
    }
    return NO_WATCH_ID;
}

unsigned long CDirectoriesWatcher::watchDirectory(const std::wstring& directory, IWatchCallback* callback)
{
    std::string utf8;
    string_convert::WStringToString(directory, utf8);
    return watchDirectory(utf8, callback);
}

// Waits out a running callback for watchId, so onWatchEvent must not remove its own watch: it
// would wait for itself.
void CDirectoriesWatcher::unwatchDirectory(unsigned long watchId)
{
    std::unique_ptr<efsw::FileWatcher> doomed;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        BM_LOG_INFO("Stop watching directory with id: " << watchId);
        if (!m_watcherPtr)
        {
            BM_LOG_ERROR("unwatchDirectory"
                         << ": m_watcherPtr is NULL, most likely no watches have been added");
            return;
        }
        m_watcherPtr->removeWatch(static_cast<efsw::WatchID>(watchId));
        m_callbacks.erase(watchId);
        // A call for this watch that has already begun ends before the caller may free its callback.
        m_delivered.wait(m_mutex, [this, watchId] { return m_delivering != watchId; });
        // The wait above releases m_mutex: meanwhile another thread may have added a watch, which
        // keeps the watcher, or removed the last one and taken it.
        if (!m_callbacks.empty() || !m_watcherPtr)
            return;
        m_removing = true;
        doomed.swap(m_watcherPtr);
    }

    // Ends the watcher's thread; it may be waiting for m_mutex, which is free now.
    doomed.reset();

    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_removing = false;
    }
    m_removed.notify_all();
}

void CDirectoriesWatcher::handleFileAction(long watchId, const std::string& directory, const std::string& fileName,
                                           efsw::Actions::Action action, std::string oldFileName)
{
    const unsigned long id = static_cast<unsigned long>(watchId);
    IWatchCallback* callback = nullptr;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_removing)
            return;
        auto it = m_callbacks.find(id);
        if (it == m_callbacks.end() || !it->second)
            return;
        callback = it->second;
        // Set under the same lock as the lookup, so a removal either erases the entry first and
        // the event is dropped, or sees this id and waits.
        m_delivering = id;
    }
    try
    {
        // Called without m_mutex: the callback may take locks that callers of the watcher hold.
        callback->onWatchEvent(id, directory, fileName, FwActionToFsEvent(action));
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception caught in "
                     << "handleFileAction"
                     << ": " << e.what());
    }
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        m_delivering = NO_WATCH_ID;
    }
    m_delivered.notify_all();
}

files_watch::FileSystemEvent CDirectoriesWatcher::FwActionToFsEvent(efsw::Actions::Action action)
{
    switch (action)
    {
    case efsw::Actions::Add:
        return files_watch::FS_EVENT_ADDED;
    case efsw::Actions::Delete:
        return files_watch::FS_EVENT_DELETED;
    case efsw::Actions::Modified:
        return files_watch::FS_EVENT_MODIFIED;
    default:
        // A rename ends here too: it is logged as unexpected but still delivered, as
        // FS_EVENT_OTHER and without the old name.
        BM_LOG_ERROR("FwActionToFsEvent"
                     << ": unexpected action received: " << static_cast<int>(action));
        return files_watch::FS_EVENT_OTHER;
    }
}

} // namespace bm_transfers
