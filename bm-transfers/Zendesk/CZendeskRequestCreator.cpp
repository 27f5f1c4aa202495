/*
 * Runs an issue report in the background: startReportCreation() launches reportCreateJob() on its
 * own thread, which calls createReport() and passes the outcome to the callback. createReport()
 * zips the files into a private temporary folder, uploads the archive for a token and opens the
 * helpdesk request with that token; the first step that fails ends the report with its code. The
 * future m_job, guarded by m_jobMutex, makes reports follow one another and keeps the object alive
 * until the last one is done.
 */
#include "bm-transfers/Zendesk/CZendeskRequestCreator.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CBmTransfersGlobalConfig.h"
#include "bm-transfers/Zendesk/CZendeskAttachmentUploader.h"
#include "bm-transfers/Zendesk/CZendeskRestCallRequest.h"
#include "bm-transfers/Zendesk/CZipArchieveCreator.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <cstdlib>
#include <system_error>

namespace bm_transfers
{

// The uploader takes the name from the end of the archive path, so changing it here also changes
// the attachment's name at the helpdesk.
const char* const CZendeskRequestCreator::ARCHIVE_NAME = "app_files.zip";

namespace
{

// A folder of the report's own below the temporary folder, readable by the user alone, removed
// with the archive when the report ends. The archive holds the user's logs and transfer store, so
// it never lies at a fixed, guessable name where others could read it or plant a link.
class CPrivateReportFolder
{
public:
    CPrivateReportFolder()
    {
        // mkdtemp() overwrites the six X characters in place, hence the writable buffer, and
        // creates the folder with mode 0700. If it fails, the constructor throws, the destructor
        // does not run and reportCreateJob() turns the exception into DT_ERR_FAILED.
        std::string pattern = Poco::Path::temp() + "bm-report-XXXXXX";
        if (!::mkdtemp(&pattern[0]))
            throw Poco::CreateFileException("Cannot create a folder for the report archive");
        m_path = pattern;
        // Should the report never get to remove it, the folder still goes when the process ends.
        Poco::TemporaryFile::registerForDeletion(m_path);
    }
    ~CPrivateReportFolder()
    {
        // An exception leaving a destructor would end the process, so a failed removal is only
        // logged. Poco's exceptions derive from std::exception and are caught here too.
        try
        {
            Poco::File(m_path).remove(true);
        }
        catch (const std::exception& e)
        {
            BM_LOG_WARNING("Unable to remove the report archive: " << e.what());
        }
    }
    // Not copyable: each copy would remove the same folder when destroyed, the first one while the
    // other still uses it.
    CPrivateReportFolder(const CPrivateReportFolder&) = delete;
    CPrivateReportFolder& operator=(const CPrivateReportFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::string helpdeskBaseUrl()
{
    CBmTransfersGlobalConfig* config = CBmTransfersGlobalConfig::getInstance();
    return config ? config->getHelpdeskBaseUrl() : std::string();
}

} // namespace

CZendeskRequestCreator::CZendeskRequestCreator(ICallback* callback)
    : m_callback(callback)
{
}

CZendeskRequestCreator::~CZendeskRequestCreator()
{
    // The job works on this object through a plain pointer, so the members must stay until it
    // ends. valid() is false when no report was ever started, and such a future must not be waited
    // on.
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (m_job.valid())
        m_job.wait();
}

void CZendeskRequestCreator::startReportCreation(const std::list<std::string>& files, const std::string& name,
                                                 const std::string& email, const std::string& subject,
                                                 const std::string& body)
{
    std::lock_guard<std::mutex> lock(m_jobMutex);
    if (m_job.valid())
        m_job.wait();
    try
    {
        // std::async copies the list and the strings into the new thread's state, so the caller's
        // arguments may go as soon as this returns. get() is never called, so m_job stays valid
        // after the job has ended and a later wait() returns at once.
        m_job = std::async(std::launch::async, &CZendeskRequestCreator::reportCreateJob, this, files, name, email,
                           subject, body);
    }
    catch (const std::system_error& e)
    {
        // No thread could be started, so the failure is reported here, on the caller's thread and
        // with m_jobMutex still held; a callback that started another report from here would lock
        // that mutex twice.
        BM_LOG_ERROR("Error occured while creating an error report: " << e.what());
        notify(DT_ERR_FAILED);
    }
}

void CZendeskRequestCreator::reportCreateJob(const std::list<std::string>& files, const std::string& name,
                                             const std::string& email, const std::string& subject,
                                             const std::string& body)
{
    dt_error result = DT_ERR_FAILED;
    // An exception that left the job would be stored in m_job, where nobody reads it, and the
    // callback would never be called. Each one therefore becomes DT_ERR_FAILED.
    try
    {
        result = createReport(files, name, email, subject, body);
    }
    catch (const Poco::Exception& e)
    {
        BM_LOG_ERROR("Error occured while creating an error report: " << e.displayText());
        result = DT_ERR_FAILED;
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Error occured while creating an error report: " << e.what());
        result = DT_ERR_FAILED;
    }
    // Kept outside the try block, so that an exception thrown by the callback cannot lead to a
    // second notification.
    notify(result);
}

dt_error CZendeskRequestCreator::createReport(const std::list<std::string>& files, const std::string& name,
                                              const std::string& email, const std::string& subject,
                                              const std::string& body)
{
    BM_LOG_INFO("Creating an error report...");
    // Declared before everything that uses the archive, so it is destroyed last: each return
    // below, and an exception too, removes the folder with the archive in it.
    CPrivateReportFolder folder;
    const std::string archivePath = folder.path() + "/" + ARCHIVE_NAME;

    dt_error result = CZipArchieveCreator::compressFiles(archivePath, files);
    if (result != DT_SUCCESS)
    {
        BM_LOG_ERROR("Error compresssing files");
        return result;
    }

    const std::string baseUrl = helpdeskBaseUrl();
    std::string token;
    {
        // The inner scope ends the uploader before the request is opened; only the token is
        // carried on.
        CZendeskAttachmentUploader uploader(baseUrl, archivePath);
        result = uploader.upload(token);
    }
    if (result != DT_SUCCESS)
    {
        BM_LOG_ERROR("Error upload zip archive");
        return result;
    }

    CZendeskRestCallRequest request(baseUrl);
    return request.makeCall(name, email, subject, body, token);
}

void CZendeskRequestCreator::notify(dt_error result)
{
    if (m_callback)
        m_callback->onReportCreationFinished(result);
}

} // namespace bm_transfers
