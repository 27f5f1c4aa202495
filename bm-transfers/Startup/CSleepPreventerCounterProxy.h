#pragma once

#include <Poco/Mutex.h>

#include <memory>

namespace bm_transfers
{

class ISleepPreventer;

// Counts the reasons to keep the system awake (the page's request, active uploads, active downloads)
// and keeps sleep prevented from the first reason to the last. Reached through
// CSingleton<CSleepPreventerCounterProxy>::getInstance(), so the application and the library share one.
// m_mutex guards m_count and every call on the preventer; it is a leaf lock apart from the log's.
class CSleepPreventerCounterProxy
{
public:
    CSleepPreventerCounterProxy();
    // Over a given preventer (tests).
    explicit CSleepPreventerCounterProxy(std::shared_ptr<ISleepPreventer> preventer);
    ~CSleepPreventerCounterProxy();
    CSleepPreventerCounterProxy(const CSleepPreventerCounterProxy&) = delete;
    CSleepPreventerCounterProxy& operator=(const CSleepPreventerCounterProxy&) = delete;

    void sleepCounterIncrement();
    // A decrement with no reason left changes nothing.
    void sleepCounterDecrement();

    int getCount() const;

private:
    mutable Poco::FastMutex m_mutex;
    std::shared_ptr<ISleepPreventer> m_preventer;
    int m_count = 0;
};

} // namespace bm_transfers
