/*
 * Narrows a folder watch to one file. Starting splits the path, stores name and folder under the
 * mutex and only then asks the shared directories watcher for a watch. Events arriving on the
 * watcher's thread are compared with the stored name, folder and id before subscribers hear of
 * them. A non-empty m_fileName marks the object as taken, so a start that ends without a watch
 * clears it again.
 */
#include "bm-transfers/Files/CFileWatcher.h"

#include "bm-transfers/Foundation/BmLog.h"

#include <Poco/Path.h>

#include <exception>

namespace bm_transfers
{

CFileWatcher::CFileWatcher() : m_directoriesWatcher(CSingleton<CDirectoriesWatcher>::getInstance()) {}

CFileWatcher::~CFileWatcher()
{
    stopWatching();
}

int CFileWatcher::startWatching(const std::string& filePath)
{
    try
    {
        Poco::Path path(filePath);
        const std::string fileName = path.getFileName();
        // For "/a/b.txt" the name is "b.txt" and the folder "/a/"; a path ending in a slash has no
        // name and is refused below.
        const std::string folder = path.parent().toString();
        if (fileName.empty())
        {
            BM_LOG_ERROR("Exception when starting monitoring file for changes: no file name in the path");
            return WATCH_FAILED;
        }
        {
            Poco::FastMutex::ScopedLock lock(m_stateMutex);
            if (!m_fileName.empty())
            {
                if (m_fileName == fileName && m_folder == folder)
                {
                    BM_LOG_WARNING("String watching of the file that is already being monitored: " << fileName);
                    return WATCH_OK;
                }
                BM_LOG_WARNING("CFileWatcher: trying to start monitoring file while file watcher is already monitoring "
                               "another one");
                return WATCH_OTHER_FILE;
            }
            // Stored before the watch is requested, because an event can arrive before
            // watchDirectory returns and would otherwise not match.
            m_fileName = fileName;
            m_folder = folder;
            m_starting = true;
        }

        const unsigned long id = m_directoriesWatcher ? m_directoriesWatcher->watchDirectory(folder, this)
                                                      : CDirectoriesWatcher::NO_WATCH_ID;
        Poco::FastMutex::ScopedLock lock(m_stateMutex);
        m_watchId = id;
        m_starting = false;
        if (id != CDirectoriesWatcher::NO_WATCH_ID)
            return WATCH_OK;
        // Nothing is watched: a later start must try again rather than answer that it watches.
        m_fileName.clear();
        return WATCH_FAILED;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception when starting monitoring file for changes: " << e.what());
        Poco::FastMutex::ScopedLock lock(m_stateMutex);
        m_starting = false;
        if (m_watchId == CDirectoriesWatcher::NO_WATCH_ID)
            m_fileName.clear();
    }
    return WATCH_FAILED;
}

void CFileWatcher::stopWatching()
{
    unsigned long id;
    {
        Poco::FastMutex::ScopedLock lock(m_stateMutex);
        id = m_watchId;
        if (id == CDirectoriesWatcher::NO_WATCH_ID)
            return;
        // Reset under the lock, so a second stop returns early and the id is unwatched once. The
        // lock is gone before unwatchDirectory, which waits for a running callback that may itself
        // need m_stateMutex.
        m_watchId = CDirectoriesWatcher::NO_WATCH_ID;
        m_fileName.clear();
    }
    m_directoriesWatcher->unwatchDirectory(id);
}

bool CFileWatcher::isStarted() const
{
    Poco::FastMutex::ScopedLock lock(m_stateMutex);
    return m_watchId != CDirectoriesWatcher::NO_WATCH_ID;
}

void CFileWatcher::onWatchEvent(unsigned long watchId, const std::string& directory, const std::string& fileName,
                                files_watch::FileSystemEvent event)
{
    try
    {
        {
            // The lock covers the comparisons only; subscribers run without it and so may call
            // isStarted().
            Poco::FastMutex::ScopedLock lock(m_stateMutex);
            if (fileName != m_fileName)
                return;
            if (directory != m_folder)
            {
                BM_LOG_ERROR("Unexpected directory received in watcher callback: " << directory);
                return;
            }
            // While starting, m_watchId still holds NO_WATCH_ID, so a mismatch is expected then
            // and the event is let through.
            if (watchId != m_watchId && !m_starting)
            {
                BM_LOG_ERROR("Unexpected watch id received in watcher callback: " << watchId);
                return;
            }
        }
        changeEvent.notify(this, event);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Exception caught in "
                     << "onWatchEvent"
                     << ": " << e.what());
    }
}

} // namespace bm_transfers
