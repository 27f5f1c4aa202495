/*
 * Limits upload progress reports per file and sends the accepted ones from pool threads.
 * reportProgress decides by the file's last stamp, queues the report and starts a run; the run
 * drains the shared queue through sendOne, which makes the HTTP exchange. The m_mutex used here is
 * this class's own, distinct from the private one of the same name in the base class, which guards
 * the count of runs.
 */
#include "bm-transfers/Rest/CFileProgressSender.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Rest/CRestApiFileStatusUpdate.h"

#include <Poco/ScopedUnlock.h>

#include <exception>

namespace bm_transfers
{

namespace
{
const unsigned int kDefaultInterval = 300;
}

CFileProgressSender::CFileProgressSender(unsigned int interval)
    : CActiveClass(this, &CFileProgressSender::sendProgressToServer),
      m_interval(interval == 0 ? kDefaultInterval : interval)
{}

CFileProgressSender::~CFileProgressSender()
{
    waitForPendingRuns();
}

void CFileProgressSender::setSendInterval(unsigned int interval)
{
    // The stamps stay as they are, so a shorter interval can make a file due at its next report:
    // after a change from 300 to 60, one stamped 100 seconds ago is sent.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    m_interval = interval == 0 ? kDefaultInterval : interval;
}

Poco::Timestamp::TimeVal CFileProgressSender::currentTime() const
{
    return Poco::Timestamp().epochMicroseconds();
}

void CFileProgressSender::reportProgress(std::string& fileId, std::string& bucketId, std::string& token,
                                         unsigned long long progress)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    const Poco::Timestamp::TimeVal now = currentTime();
    auto it = m_lastReportTimes.find(fileId);
    if (it == m_lastReportTimes.end())
    {
        m_lastReportTimes[fileId] = now;
        return;
    }
    // Whole seconds, rounded down: 299.9 seconds count as 299 and miss an interval of 300. A clock
    // set back gives a negative value, which also counts as too early.
    const Poco::Timestamp::TimeVal elapsedSeconds = (now - it->second) / 1000000;
    if (elapsedSeconds < static_cast<Poco::Timestamp::TimeVal>(m_interval))
        return;

    ProgressRequestParams params;
    params.fileId = fileId;
    params.bucketId = bucketId;
    params.token = token;
    params.progress = progress;
    // m_mutex stays held until this method returns, so no run can take the entry and no other
    // report can follow it; pop_back in the handler therefore removes exactly this one.
    m_queue.push_back(params);
    try
    {
        execActive(params);
    }
    catch (const std::exception& e)
    {
        // No pool thread left: the report is skipped and the next one of this file tries again.
        m_queue.pop_back();
        BM_LOG_ERROR("Error starting progress report: file id = " << fileId << ": " << e.what());
        return;
    }
    // Stamped once the run has started, whatever becomes of the exchange: a report that fails on
    // the wire is not repeated before the next interval. After a failed start the old stamp
    // stands.
    it->second = now;
}

// The argument is ignored because the queue holds the data, and a run may send reports queued by
// others. If run A is sending when run B arrives, B returns and A finds B's report on its next
// pass. The last test for an empty queue and the clearing of m_sending happen under one lock, so
// no report can slip in between and be left behind.
void CFileProgressSender::sendProgressToServer(const ProgressRequestParams&)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    if (m_sending)
        return;
    m_sending = true;
    while (!m_queue.empty())
    {
        const ProgressRequestParams params = std::move(m_queue.front());
        m_queue.pop_front();
        // Releases the lock for the exchange and takes it again at the end of the pass, before the
        // queue is tested. The entry has to be moved out first, as others may change the queue
        // meanwhile.
        Poco::ScopedUnlock<Poco::FastMutex> unlock(m_mutex);
        sendOne(params);
    }
    m_sending = false;
}

void CFileProgressSender::sendOne(const ProgressRequestParams& params)
{
    // An exception leaving this method would skip the clearing of m_sending, and every later run
    // would then end without sending.
    try
    {
        CRestApiFileStatusUpdate call;
        CRestApiFileStatusUpdate::RequestDetails details;
        details.fileId = params.fileId;
        details.bucketId = params.bucketId;
        details.bucketToken = params.token;
        details.progress = params.progress;
        details.status = CRestApiFileStatusUpdate::RequestDetails::UPLOADING;
        if (call.sendRequest(details) != DT_SUCCESS)
        {
            BM_LOG_ERROR("Error sending progress to server: file id = " << params.fileId);
            return;
        }
        if (call.receiveResponse() != DT_SUCCESS)
            BM_LOG_ERROR("Error sending progress to server (invalid or no response): file id = " << params.fileId);
    }
    catch (const std::exception&)
    {
        // The reply's text may carry what the log must not; the file id says enough.
        BM_LOG_ERROR("Error sending progress to server (invalid or no response): file id = " << params.fileId);
    }
}

} // namespace bm_transfers
