#pragma once

#include <Poco/Mutex.h>

namespace bm_transfers
{

// Holds a group's mutex for a scope and lets the holder let go of it around a call that must run
// without it (a file's preCancel waits for the file's own work, which may report into the group).
class CGroupLock
{
public:
    explicit CGroupLock(Poco::FastMutex& mutex) : m_mutex(mutex) { lock(); }
    ~CGroupLock()
    {
        if (m_locked)
            m_mutex.unlock();
    }
    CGroupLock(const CGroupLock&) = delete;
    CGroupLock& operator=(const CGroupLock&) = delete;

    void lock()
    {
        m_mutex.lock();
        m_locked = true;
    }
    void unlock()
    {
        m_locked = false;
        m_mutex.unlock();
    }

private:
    Poco::FastMutex& m_mutex;
    bool m_locked = false;
};

} // namespace bm_transfers
