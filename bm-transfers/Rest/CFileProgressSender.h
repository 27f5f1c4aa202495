#pragma once

#include "bm-transfers/Rest/CActiveClass.h"
#include "bm-transfers/Rest/ProgressRequestParams.h"

#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include <deque>
#include <map>
#include <string>

namespace bm_transfers
{

// Tells the service now and then how far each file's upload has got: at most one report per file and
// interval, sent on Poco's default thread pool so that the upload's progress path never waits for the
// service. One per upload manager, shared by its upload groups.
//
// Every report started joins a queue. A pool run that finds no other run sending drains the queue,
// oldest first; a run that finds one sending leaves its report to it and ends at once. So reports go
// out one at a time, in the order they were made, and no pool thread waits for another's exchange.
//
// Locks: m_mutex guards the last-report map, the interval, the queue and the sending flag; it is taken
// by reportProgress (called under a group's lock), setSendInterval and, between exchanges, by the
// draining run, and is never held during an HTTP exchange. Order: group, m_mutex, the active class's
// count lock.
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
    // A pool run: sends the queued reports (one file status call each, UPLOADING with the byte count)
    // unless another run already does.
    void sendProgressToServer(const ProgressRequestParams& params);

protected:
    // Now, in microseconds since the epoch (tests give their own time).
    virtual Poco::Timestamp::TimeVal currentTime() const;

private:
    void sendOne(const ProgressRequestParams& params);

    Poco::FastMutex m_mutex;
    std::map<std::string, Poco::Timestamp::TimeVal> m_lastReportTimes;
    unsigned int m_interval;
    std::deque<ProgressRequestParams> m_queue;
    bool m_sending = false;
};

} // namespace bm_transfers
