#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <future>
#include <list>
#include <mutex>
#include <string>

namespace bm_transfers
{

// Sends an issue report to the helpdesk: packs the given files into "app_files.zip", uploads it as
// an attachment and opens a request with the user's name, e-mail address, subject and description
// that refers to it. Each report runs on a thread of its own and ends with exactly one call of the
// callback, on that thread.
class CZendeskRequestCreator
{
public:
    class ICallback
    {
    public:
        virtual ~ICallback() = default;
        // 0 when the request was created, otherwise the code of the step that failed.
        virtual void onReportCreationFinished(dt_error result) = 0;
    };

    // callback is not owned and may be null (nobody is told then).
    explicit CZendeskRequestCreator(ICallback* callback);
    // Waits until the running report has ended.
    ~CZendeskRequestCreator();
    CZendeskRequestCreator(const CZendeskRequestCreator&) = delete;
    CZendeskRequestCreator& operator=(const CZendeskRequestCreator&) = delete;

    // Starts a report on a new thread. A report still running is waited for first, so reports never
    // overlap; do not call this from the callback, which runs on the report's own thread.
    void startReportCreation(const std::list<std::string>& files, const std::string& name, const std::string& email,
                             const std::string& subject, const std::string& body);

    // One report, from the archive to the request; the body of the report's thread.
    void reportCreateJob(const std::list<std::string>& files, const std::string& name, const std::string& email,
                         const std::string& subject, const std::string& body);

    // The archive's file name, as the helpdesk sees it.
    static const char* const ARCHIVE_NAME;

private:
    dt_error createReport(const std::list<std::string>& files, const std::string& name, const std::string& email,
                          const std::string& subject, const std::string& body);
    void notify(dt_error result);

    ICallback* m_callback;
    // Guards m_job; never taken by the job itself.
    std::mutex m_jobMutex;
    std::future<void> m_job;
};

} // namespace bm_transfers
