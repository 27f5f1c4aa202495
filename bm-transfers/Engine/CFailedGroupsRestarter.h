#pragma once

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace bm_transfers
{

class IEngineClock;
class ITransferGroup;
template <class T> class CSingleton;

// Resumes failed groups automatically, as the restarter's resume (resumeGroup(true)), an interval after
// they registered. One per process, shared by upload and download groups; its own thread does the
// resuming.
//
// Due times are kept on the monotonic clock, so a change of the system time neither delays a resume nor
// brings it forward. Once removeFailedGroup has returned, the restarter never calls that group again: a
// group that was already taken out for resuming is dropped from the resume list, and a resume call in
// progress for it is waited for. That call (resumeGroup(true)) only posts a request to the group's engine
// and takes no group lock; it must stay so, since a group removes itself with its own lock held.
//
// Locks: m_lock guards the schedule, the resume list, the group being resumed, the interval and the
// flags. It is taken under a group's lock and never held while a group is called.
class CFailedGroupsRestarter : public Poco::Runnable
{
public:
    static constexpr std::uint32_t DEFAULT_RESTART_INTERVAL_SECONDS = 300;

    // The process's restarter, made (and its thread started) on first use; null only when memory is
    // short. It lives until the process exits.
    static CFailedGroupsRestarter* getInstance();

    // A restarter of its own, on the given clocks (which must outlive it); the process uses getInstance().
    CFailedGroupsRestarter(const IEngineClock& clock, std::uint32_t intervalSeconds);
    // Stops and joins the thread; nothing still scheduled is resumed.
    ~CFailedGroupsRestarter() override;
    CFailedGroupsRestarter(const CFailedGroupsRestarter&) = delete;
    CFailedGroupsRestarter& operator=(const CFailedGroupsRestarter&) = delete;

    // Schedules the group's resume an interval from now; a second registration replaces the first. The
    // thread is not woken: it finds the group at its next wake-up.
    void registerFailedGroup(ITransferGroup* group);
    // Takes the group off the schedule (nothing when it is not there) and waits for a resume call of it
    // that is in progress on the restarter's thread.
    void removeFailedGroup(ITransferGroup* group);
    // Seconds; 0 counts as 1.
    void setGroupRestartInterval(std::uint32_t seconds);
    // Resumes each group of the list, in order, as the restarter does; an exception is logged and the
    // next group follows.
    void restartAllGroupsInList(const std::list<ITransferGroup*>& groups);

    // Makes the thread look at the schedule now instead of at the end of its wait, and returns once it
    // has resumed the groups that were due: for a clock that was moved (tests). Returns at once when the
    // thread does not run, and must not be called from a resume.
    void checkNow();

    // The thread body.
    void run() override;

private:
    // The process's restarter: system clocks, the default interval.
    CFailedGroupsRestarter();
    friend class CSingleton<CFailedGroupsRestarter>;

    void start();
    std::uint64_t nowSeconds() const;
    void resumeOne(ITransferGroup* group);

    const IEngineClock& m_clock;
    std::uint32_t m_interval;
    Poco::Thread m_thread;
    bool m_threadStarted = false;
    std::mutex m_lock;
    std::condition_variable m_wakeUp;
    std::condition_variable m_resumeEnded;
    std::condition_variable m_passEnded;
    bool m_stop = false;
    // checkNow calls are numbered; the thread notes the last one it has served with a whole pass.
    std::uint64_t m_checksAsked = 0;
    std::uint64_t m_checksServed = 0;
    // Group to due time, whole seconds on the monotonic clock. The groups are not owned.
    std::map<ITransferGroup*, std::uint64_t> m_schedule;
    // Taken off the schedule as due and not yet resumed.
    std::vector<ITransferGroup*> m_restartList;
    // The group whose resume call runs now, or null.
    ITransferGroup* m_resuming = nullptr;
    std::thread::id m_threadId;
};

} // namespace bm_transfers
