/*
 * Holds a timetable of failed groups and resumes them when their time has come. Registration
 * writes a due time into m_schedule; the thread in run moves due groups to m_restartList and
 * resumes them one by one with m_lock released. removeFailedGroup clears both places and then
 * waits on m_resuming, and checkNow uses a pair of counters to wait for a full pass. The
 * destructor sets m_stop, wakes the thread and joins it.
 */
#include "bm-transfers/Engine/CFailedGroupsRestarter.h"

#include "bm-transfers/Engine/IEngineClock.h"
#include "bm-transfers/Engine/ITransferGroup.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CSingleton.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace bm_transfers
{

CFailedGroupsRestarter* CFailedGroupsRestarter::getInstance()
{
    return CSingleton<CFailedGroupsRestarter>::getInstance();
}

CFailedGroupsRestarter::CFailedGroupsRestarter()
    : CFailedGroupsRestarter(IEngineClock::system(), DEFAULT_RESTART_INTERVAL_SECONDS)
{}

CFailedGroupsRestarter::CFailedGroupsRestarter(const IEngineClock& clock, std::uint32_t intervalSeconds)
    : m_clock(clock), m_interval(intervalSeconds == 0 ? 1 : intervalSeconds)
{
    // The thread is started from the constructor body, when the members that run uses have been
    // initialised.
    start();
}

void CFailedGroupsRestarter::start()
{
    BM_LOG_INFO("Starting worker thread of group restarter");
    try
    {
        m_thread.start(*this);
        // Set only after a successful start, so the destructor does not join a thread that never
        // ran and checkNow does not wait for one.
        m_threadStarted = true;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Failed to start thread of group restarter, failed group restart functionality will not "
                     "work. Exception: "
                     << e.what());
    }
}

CFailedGroupsRestarter::~CFailedGroupsRestarter()
{
    {
        // Setting the flag under the lock keeps the wake-up from falling between the thread's
        // check of m_stop and its sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wakeUp.notify_all();
    if (m_threadStarted)
    {
        try
        {
            m_thread.join();
        }
        catch (const std::exception& e)
        {
            BM_LOG_ERROR("Failed to destroy thread of group restarter. Exception: " << e.what());
        }
    }
}

std::uint64_t CFailedGroupsRestarter::nowSeconds() const
{
    return m_clock.monotonicMicroseconds() / 1000000;
}

void CFailedGroupsRestarter::registerFailedGroup(ITransferGroup* group)
{
    if (!group)
        return;
    std::uint64_t resumeAt = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With the clock at 1000 and an interval of 300 the group is due at 1300; registering
        // again at 1100 moves that to 1400.
        m_schedule[group] = nowSeconds() + m_interval;
        resumeAt = m_clock.wallMicroseconds() / 1000000 + m_interval;
    }
    // The log shows the due time as seconds since the epoch; the schedule itself is monotonic.
    BM_LOG_INFO("Registering failed group in group restarter... Group should be resumed at: " << resumeAt);
}

void CFailedGroupsRestarter::removeFailedGroup(ITransferGroup* group)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_schedule.erase(group);
    m_restartList.erase(std::remove(m_restartList.begin(), m_restartList.end(), group), m_restartList.end());
    // A group that removes itself from inside its own resume (on the restarter's thread) must not wait
    // for that very call.
    if (std::this_thread::get_id() != m_threadId)
        m_resumeEnded.wait(lock, [this, group] { return m_resuming != group; });
}

void CFailedGroupsRestarter::setGroupRestartInterval(std::uint32_t seconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // An interval of 0 would make the thread spin on an empty schedule.
    m_interval = seconds == 0 ? 1 : seconds;
}

void CFailedGroupsRestarter::restartAllGroupsInList(const std::list<ITransferGroup*>& groups)
{
    for (ITransferGroup* group : groups)
    {
        if (group)
            resumeOne(group);
    }
}

void CFailedGroupsRestarter::checkNow()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_threadStarted || m_stop || std::this_thread::get_id() == m_threadId)
        return;
    // A ticket is served only by a pass that began after it was drawn: ticket 6, drawn during the
    // pass that serves 5, makes the thread run once more.
    const std::uint64_t ticket = ++m_checksAsked;
    m_wakeUp.notify_all();
    m_passEnded.wait(lock, [this, ticket] { return m_stop || m_checksServed >= ticket; });
}

void CFailedGroupsRestarter::resumeOne(ITransferGroup* group)
{
    // An exception leaving here would skip the relock and the reset of m_resuming in run, so it
    // ends in the log.
    try
    {
        group->resumeGroup(true);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Group restarter: resuming a group failed: " << e.what());
    }
    catch (...)
    {
        BM_LOG_ERROR("Group restarter: resuming a group failed with an unknown exception");
    }
}

void CFailedGroupsRestarter::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_threadId = std::this_thread::get_id();
    std::uint64_t wait = m_interval;
    while (!m_stop)
    {
        // On the steady clock: the end of the wait is the normal way on.
        m_wakeUp.wait_for(lock, std::chrono::seconds(wait),
                          [this] { return m_stop || m_checksAsked != m_checksServed; });
        if (m_stop)
            break;
        const std::uint64_t serving = m_checksAsked;

        std::uint64_t now = nowSeconds();
        // Due groups are collected first because resuming releases the lock, and the schedule may
        // then change under a running iterator.
        for (auto it = m_schedule.begin(); it != m_schedule.end();)
        {
            if (it->second <= now)
            {
                BM_LOG_INFO("Group restarter: obtained group to restart");
                m_restartList.push_back(it->first);
                it = m_schedule.erase(it);
            }
            else
            {
                ++it;
            }
        }

        // One group at a time leaves the list, so a removal meanwhile takes the rest out of reach.
        while (!m_restartList.empty() && !m_stop)
        {
            ITransferGroup* group = m_restartList.front();
            m_restartList.erase(m_restartList.begin());
            // Set before the lock is released, so that a removal arriving during the call sees
            // that it has to wait.
            m_resuming = group;
            lock.unlock();
            resumeOne(group);
            lock.lock();
            m_resuming = nullptr;
            m_resumeEnded.notify_all();
        }
        m_restartList.clear();

        // Resumes may have taken time, so the clock is read again. At 1000, with an interval of
        // 300 and groups due at 1120 and 1250, the next wait is 120 seconds.
        now = nowSeconds();
        wait = m_interval;
        for (const auto& entry : m_schedule)
        {
            if (entry.second > now)
                wait = std::min<std::uint64_t>(wait, entry.second - now);
        }
        m_checksServed = serving;
        m_passEnded.notify_all();
    }
    // Frees checkNow callers whose ticket was not served before the stop.
    m_passEnded.notify_all();
}

} // namespace bm_transfers
