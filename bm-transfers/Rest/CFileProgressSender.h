#pragma once

#include "bm-transfers/Rest/CActiveClass.h"
#include "bm-transfers/Rest/ProgressRequestParams.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace bm_transfers
{

// Tells the service now and then how far each file's upload has got: at most one report per file and
// interval, sent on Poco's default thread pool so that the upload's progress path never waits for the
// service. One per upload manager, shared by its upload groups.
//
// Every report started joins a queue, and each pool run sends the oldest one, so reports go out one at
// a time and in the order they were made.
//
// Locks: m_mutex guards the last-report map, the interval and the queue; it is taken by reportProgress
// (called under a group's lock), setSendInterval and, briefly, by a pool run taking its report, and is
// never held during an HTTP exchange. m_sendMutex is held by a pool run for its whole exchange; only
// pool threads take it. Order: group, m_sendMutex, m_mutex, the active class's count lock.
class CFileProgressSender : public CActiveClass<ProgressRequestParams, CFileProgressSender>
{
public:
    // Interval in seconds; 0 means 300.
    explicit CFileProgressSender(unsigned int interval);
    // Waits for every report still in flight, before the map and the mutexes go.
    ~CFileProgressSender() override;

    void setSendInterval(unsigned int interval);
    // The first report of a file only stamps it; later ones are sent when a whole interval has passed
    // since the last one sent, and dropped otherwise.
    void reportProgress(std::string& fileId, std::string& bucketId, std::string& token, unsigned long long progress);
    // One file status call (UPLOADING with the byte count), on a pool thread.
    void sendProgressToServer(const ProgressRequestParams& params);

protected:
    // Now, in microseconds since the epoch (tests give their own time).
    virtual Poco::Timestamp::TimeVal currentTime() const;

private:
    Poco::FastMutex m_mutex;
    std::map<std::string, Poco::Timestamp::TimeVal> m_lastReportTimes;
    unsigned int m_interval;
    std::deque<ProgressRequestParams> m_queue;
    std::mutex m_sendMutex;
};

} // namespace bm_transfers
