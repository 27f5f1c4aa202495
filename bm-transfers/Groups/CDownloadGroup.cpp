/*
 * Runs one download group: it takes file descriptions, hands prepared files out one at a time and
 * turns their reports into file and group events. Files enter through queueFiles() or, from the
 * database, loadInfoFromDb(), are handed out by popFileForTransfer(), report to
 * onDownloadProgress() and leave through removeFileTransfered(). Those reports and removals share
 * the file list, the state and the progress tracker under m_groupMutex, and the NoLock variants
 * expect it held. Pause, resume and cancel go to the engine as requests. A failed file returns to
 * the list as an errored element, which the next resume gives a new file object.
 */
#include "bm-transfers/Groups/CDownloadGroup.h"

#include "bm-transfers/Channels/ErrorTypeConvert.h"
#include "bm-transfers/Downloads/IDownloadFileFactory.h"
#include "bm-transfers/Downloads/IDownloadPathChooser.h"
#include "bm-transfers/Engine/IDownloadEngineCallback.h"
#include "bm-transfers/Files/OsSafeFilenames.h"
#include "bm-transfers/Foundation/CBmTransfersException.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/GroupLock.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CDbDownloadGroupInfoAggregator.h"
#include "bm-transfers/Store/CDownloadFilesDbInfo.h"

#include <iterator>
#include <list>
#include <set>
#include <utility>

namespace bm_transfers
{

namespace
{
using FS = CTransferManagerBase;
} // namespace

// A new group has its folder chosen and its row stored; any other takes the given path as it is
// and writes nothing. Without a database m_groupsStore stays null and the group works without
// being stored.
CDownloadGroup::CDownloadGroup(TransferGroupInitParams& params)
    : CGroupBase(params), m_minMultipartSize(params.minMultipartSize), m_engineCallback(params.engineCallback),
      m_database(CDatabase::getInstance()),
      m_groupsStore(m_database ? m_database->getDownloadGroupsInfo()
                               : Poco::SharedPtr<CDbDownloadGroupInfoAggregator>()),
      m_fileFactory(params.fileFactory), m_queueStamp(m_clock.monotonicMicroseconds())
{
    m_state.bucketType = m_bucketInfo.bucketType;
    m_state.bucketId = m_bucketInfo.bucketId;
    m_state.id = static_cast<std::uint32_t>(m_id);
    m_state.retryCount = m_retryCounter;
    m_state.groupParameters = params.groupParameters;
    if (params.isNew)
    {
        // Thrown before the insert below, so a group that has no folder leaves no row behind.
        if (!params.pathChooser)
            throw CBmTransfersException("no download folder can be chosen");
        m_downloadFolder = params.pathChooser->getValidDownloadPathForBucketId(
            m_bucketInfo.bucketId, params.downloadPath, params.summary, m_bucketInfo.properties);
        if (m_groupsStore)
        {
            CDbDownloadGroupInfoAggregator::GroupInfo row;
            row.bucketInfo = m_bucketInfo;
            row.groupId = m_id;
            row.paused = false;
            row.retryCount = m_retryCounter;
            row.downloadPath = m_downloadFolder;
            if (params.groupParameters && !params.groupParameters->empty())
                row.params = params.groupParameters;
            m_groupsStore->insert(row);
        }
    }
    else
    {
        m_downloadFolder = params.downloadPath;
    }
    m_state.downloadPath = m_downloadFolder;
}

CDownloadGroup::~CDownloadGroup()
{
    // The restarter knows the group by its raw pointer and must drop it before the memory goes.
    // The exception is caught because one that leaves a destructor ends the process.
    try
    {
        if (m_restarter)
            m_restarter->removeFailedGroup(this);
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR(prefix() << "~CDownloadGroup: " << e.what());
    }
}

void CDownloadGroup::queueFiles(std::vector<FileDownloadDetails>& files)
{
    // Stamped before initFiles() waits for the lock, so the logged queue time includes that wait.
    m_queueStamp = m_clock.monotonicMicroseconds();
    initFiles(files);
}

void CDownloadGroup::initFiles(std::vector<FileDownloadDetails>& files)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    const std::uint64_t start = m_clock.monotonicMicroseconds();
    BM_LOG_INFO(prefix() << "Queue time: " << (start - m_queueStamp));
    m_queueStamp = start;
    // Only a group without a status starts transferring here; adding files does not lift a paused
    // or errored status.
    if (m_state.status == FS::GROUP_STATUS_UNKNOWN)
        m_state.status = FS::GROUP_STATUS_TRANSFERRING;
    std::vector<CDownloadFilesDbInfo::FileInfo> batch;
    std::uint64_t sum = 0;
    for (FileDownloadDetails& details : files)
    {
        // Changed in place, so the file object, the list and the database row all get the same
        // cleaned path.
        os_safe_filenames::replaceUnsafeCharsInPath(details.path);
        FilePtr file;
        // Errors go straight to the subscriber here. The progress route would refresh the group
        // after each failure, while the list is still being filled.
        if (initNewFileWithErrorEvent(details, false, true, true, &file))
        {
            CDownloadFilesDbInfo::FileInfo row;
            static_cast<FileDownloadDetails&>(row) = details;
            row.parentGroupId = m_id;
            row.tmpFileName = file->getTmpFilePath();
            batch.push_back(std::move(row));
            // Only files that could be initialised count. Of three files counted as 100 each, one
            // failing, the total grows by 200; the missing 100 is added when a resume revives the
            // third.
            sum += countedSize(details.size);
        }
        else
        {
            BM_LOG_ERROR(prefix() << "Error happened when adding file with id " << details.id << " to group with id "
                                  << m_id);
        }
    }
    // The rows go in as one batch after the loop instead of one insert per file.
    if (m_database && !batch.empty())
    {
        Poco::SharedPtr<CDownloadFilesDbInfo> table = m_database->getDownloadFilesInfo();
        if (table)
            table->insertMultiple(batch);
    }
    m_progressTracker.IncreaseTotal(sum);
    CGroupBase::updateGroupEmptyFlag(m_state);
    // Comes after the list, the totals and the empty flag are settled, so that the event describes
    // the whole new content.
    updateGroupState(true, FS::FILE_STATUS_NONE);
    resetLastEventTime();
    BM_LOG_INFO(prefix() << "Init time: " << (m_clock.monotonicMicroseconds() - start));
}

// Creates and initialises one file object. The list changes only after everything has succeeded,
// so on an error the caller decides whether a failed element is added.
dt_error CDownloadGroup::initNewFileInQueue(FileDownloadDetails& details, bool addAsPending,
                                            Poco::SharedPtr<CDownloadFile>* out)
{
    // The path comes from the service: the file must land inside the group's folder, whatever the path
    // or a link on the way says.
    if (details.path.empty() ||
        !os_safe_filenames::isPathInsideFolder(m_downloadFolder, m_downloadFolder + "/" + details.path))
    {
        BM_LOG_ERROR(prefix() << "Refusing file with id " << details.id << ": its path leaves the download folder");
        return DT_ERR_LOCAL_FILE;
    }
    FilePtr file;
    if (m_fileFactory)
        file = m_fileFactory->create(m_taskExecutor, m_minMultipartSize);
    if (file.isNull())
        return DT_ERR_FAILED;
    // Copies, so that nothing initialize() does with its arguments can alter the group's own
    // values.
    std::string bucketId = m_bucketInfo.bucketId;
    std::string token = m_bucketInfo.token;
    std::string folder = m_downloadFolder;
    const dt_error error = file->initialize(bucketId, token, folder, details, this, 0);
    if (error != DT_SUCCESS)
        return error;
    if (addAsPending)
    {
        m_files.AddPending(details, countedSize(details.size));
        // Relies on AddPending() putting the new element last.
        auto element = std::prev(m_files.end());
        element->second.file = file;
        element->second.bytesTransferred = 0;
    }
    if (out)
        *out = file;
    return DT_SUCCESS;
}

// Wraps initNewFileInQueue() so that a failure is reported and stays visible in the list as an
// errored element. With viaProgress the event takes the progress route and refreshes the group;
// with only directEvent it goes to the subscriber alone.
bool CDownloadGroup::initNewFileWithErrorEvent(FileDownloadDetails& details, bool viaProgress, bool directEvent,
                                               bool addAsPending, Poco::SharedPtr<CDownloadFile>* out)
{
    const dt_error error = initNewFileInQueue(details, addAsPending, out);
    if (error == DT_SUCCESS)
        return true;
    BM_LOG_ERROR(prefix() << "Unable to initialize new file, error is: " << error);
    if (viaProgress || directEvent)
        sendEventDueToFileError(details, viaProgress, error);
    // The failed call added nothing, so the element is made here and a later resume can find it
    // and try again. When addAsPending is false, the caller's existing element is marked instead.
    if (addAsPending)
        m_files.AddPending(details, countedSize(details.size));
    auto element = m_files.FindByFileId(details.id);
    if (element != m_files.end())
    {
        element->second.status = FS::FILE_STATUS_ERRORED;
        // A file without an object must not wait as pending, since there is nothing to hand to the
        // engine.
        element->second.pending = false;
    }
    return false;
}

void CDownloadGroup::sendEventDueToFileError(FileDownloadDetails& details, bool viaProgress, dt_error error)
{
    CTransferManagerBase::FileState fs;
    fs.groupId = m_state.id;
    fs.bucketId = m_state.bucketId;
    fs.fileId = details.id;
    fs.status = FS::FILE_STATUS_ERRORED;
    fs.errorType = error_type_convert::fileErrorTypeFromDtError(error);
    fs.bytesTotal = details.size;
    if (viaProgress)
    {
        std::string id = details.id;
        // Passes false for cancelOnError, because a file that could not be set up has no running
        // transfer to cancel.
        onDownloadProgressNoLock(id, 0, fs, false);
    }
    else if (m_subscriber)
    {
        m_subscriber->onFileStateChanged(fs);
    }
}

void CDownloadGroup::onDownloadProgress(std::string& fileId, long long delta, CTransferManagerBase::FileState& state,
                                        bool cancelOnError)
{
    // cancelGroup() sets this flag before it takes the lock, so late reports are dropped here
    // without waiting for it or touching the list.
    if (m_cancelRequested)
        return;
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    onDownloadProgressNoLock(fileId, delta, state, cancelOnError);
}

// Takes one report of a file: updates the tracker and the element, sends the file event and
// refreshes the group. The group's lock is held throughout, also while the subscriber is called.
// The answer tells whether a group event was due.
bool CDownloadGroup::onDownloadProgressNoLock(std::string& fileId, long long delta, CTransferManagerBase::FileState& fs,
                                              bool cancelOnError)
{
    // The tracker takes the increase and the element the absolute count: a report with delta 10
    // and 50 bytes transferred adds 10 here and sets the element to 50.
    m_progressTracker.AddData(delta);
    auto element = m_files.FindByFileId(fileId);
    const bool found = element != m_files.end();
    if (found)
        element->second.bytesTransferred = fs.bytesTransferred;
    // Limits how often plain progress is sent. The same result goes to the group refresh below, so
    // both kinds of event follow one rhythm.
    const bool timeOk = checkLastEventTime();
    fs.fileId = fileId;
    fs.bucketId = m_state.bucketId;
    fs.groupId = m_state.id;
    // Only the event needs a subscriber: the file's status, the cancel on error and the group's own
    // refresh happen whether or not one is attached, so a group completes without one too.
    if (m_subscriber && (timeOk || fs.status != FS::FILE_STATUS_TRANSFERRING))
        m_subscriber->onFileStateChanged(fs);
    if (found)
        element->second.status = fs.status;
    if (fs.status == FS::FILE_STATUS_ERRORED && cancelOnError && found)
    {
        // The two marks together steer removeFileTransferedNoLock(): not valid lets the removal go
        // ahead, and reinitOnRemoval puts the file back as errored afterwards.
        element->second.valid = false;
        element->second.reinitOnRemoval = true;
        if (m_engineCallback && !element->second.file.isNull())
        {
            std::list<FilePtr> one{element->second.file};
            m_engineCallback->requestDownloadCancel(one);
        }
    }
    if (fs.status == FS::FILE_STATUS_COMPLETED)
        BM_LOG_INFO(prefix() << "Download of file with uid " << fileId << " is complete!");
    else if (fs.status == FS::FILE_STATUS_ERRORED)
        BM_LOG_ERROR(prefix() << "Error downloading file with uid " << fileId);
    return updateGroupState(timeOk, fs.status);
}

// Readies a file just before its transfer. Anything but DT_SUCCESS means that the caller must not
// start it, including DT_ERR_NOTHING_TO_DO, which counts as a completed download.
dt_error CDownloadGroup::prepareFileForTransfer(Poco::SharedPtr<CDownloadFile> file, FileDownloadDetails details,
                                                bool viaProgress)
{
    if (file->isPrepareForUploadRequired())
    {
        const dt_error result = file->prepareForTransfer();
        if (result == DT_ERR_NOTHING_TO_DO)
        {
            auto element = m_files.FindByFileId(details.id);
            if (element != m_files.end())
                element->second.status = FS::FILE_STATUS_COMPLETED;
            CTransferManagerBase::FileState fs;
            fs.status = FS::FILE_STATUS_COMPLETED;
            fs.bytesTransferred = details.size;
            fs.bytesTotal = details.size;
            std::string id = details.id;
            // The whole size is reported as one step, so a file of 500 bytes that needs no
            // transfer adds 500 to the progress and completes like any other.
            onDownloadProgressNoLock(id, static_cast<long long>(details.size), fs, false);
            return result;
        }
        if (result != DT_SUCCESS)
        {
            sendEventDueToFileError(details, viaProgress, result);
            auto element = m_files.FindByFileId(details.id);
            if (element != m_files.end())
                element->second.status = FS::FILE_STATUS_ERRORED;
            return result;
        }
    }
    auto element = m_files.FindByFileId(details.id);
    if (element != m_files.end())
        element->second.status = FS::FILE_STATUS_TRANSFERRING;
    return DT_SUCCESS;
}

// Gives out the next pending file that can be prepared, or null when the group is paused, errored
// or has none left. Files that fail or need no transfer are settled on the way and the search goes
// on.
Poco::SharedPtr<CDownloadFile> CDownloadGroup::popFileForTransfer()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    if (m_files.files.empty() || m_state.paused || m_state.status == FS::GROUP_STATUS_ERRORED)
        return nullptr;
    for (;;)
    {
        FilePtr file;
        FileDownloadDetails details;
        // The loop depends on this call taking the file out of the pending ones; otherwise a file
        // that fails to prepare would be picked again without end.
        m_files.GetFirstPendingAndSetTransferring(details, file);
        if (file.isNull() || details.id.empty())
            return nullptr;
        if (prepareFileForTransfer(file, details, true) != DT_SUCCESS)
            continue;
        BM_LOG_INFO(prefix() << "Staring upload of a file with uid: " << details.id);
        // The tracker starts with the first file that is really handed out, so time spent waiting
        // in the queue does not lower the measured speed.
        if (!m_progressTracker.IsStarted())
            m_progressTracker.Start(m_state.bytesTotal);
        return file;
    }
}

void CDownloadGroup::removeFileTransfered(CDownloadFile* file, const std::string& fileId)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    removeFileTransferedNoLock(file, fileId);
}

// Settles a file that has left the engine or never got there. A valid element without a
// re-initialisation mark is left alone; otherwise the element, its share of the progress and its
// row go, and a marked one is put back as errored. The group's lock must be held.
void CDownloadGroup::removeFileTransferedNoLock(CDownloadFile* file, const std::string& fileId)
{
    std::string id = fileId;
    bool member = false;
    if (file)
    {
        auto byPointer = m_files.FindByFilePtr(file);
        member = byPointer != m_files.end() && byPointer->second.valid;
        if (id.empty())
            file->getUid(id);
    }
    auto element = m_files.FindByFileId(id);
    const bool reinit = element != m_files.end() && element->second.reinitOnRemoval;
    FileDownloadDetails original;
    if (reinit)
    {
        // Saved now, because m_files.Remove() below destroys the element that holds it. The file's
        // own original description, when there is a file, takes precedence.
        original = element->second.desc;
        if (file)
            file->getOriginalFileDesc(original);
    }
    if (member && !reinit)
        return;
    if (!member)
    {
        BM_LOG_INFO(prefix() << "Download group: removing file with id: " << id);
        const std::uint64_t done = element != m_files.end() ? element->second.bytesTransferred : 0;
        const std::uint64_t total = element != m_files.end() ? element->second.bytesTotal : 0;
        // Takes the file's share out of the tracker: an element with 30 of 100 bytes done lowers
        // the transferred count by 30 and the total by 100.
        m_progressTracker.DecreaseBytesTransfered(done);
        m_progressTracker.DecreaseTotal(total);
        if (file)
        {
            // During a cancel, cancelGroup() deletes the rows of the listed files together, so no
            // single delete is needed.
            if (!m_cancelRequested)
                file->removeFromDb();
            file->uninitialize();
        }
        m_files.Remove(id);
        CGroupBase::updateGroupEmptyFlag(m_state);
    }
    if (reinit && !m_cancelRequested)
    {
        // The failed file comes back as an errored element without a file object; the next resume
        // creates a fresh one. No refresh here: with the failed file briefly out of the list it would
        // find nothing left to do and report the group completed.
        BM_LOG_INFO(prefix() << "Download group: re-initializing file with id: " << id);
        // The tracker's total is not raised here; prepareErroredDownloadsToResume() does that once
        // the file has a new object.
        const std::uint64_t size = countedSize(original.size);
        m_files.AddPending(original, size);
        auto fresh = std::prev(m_files.end());
        fresh->second.status = FS::FILE_STATUS_ERRORED;
        fresh->second.pending = false;
        CGroupBase::updateGroupEmptyFlag(m_state);
        // Set when a resume came while the engine still held failed files. With two such files,
        // the first removal finds the other still marked and waits, and the second asks for the
        // resume.
        if (m_resumeAfterReinit)
        {
            bool waiting = false;
            for (const auto& e : m_files.files)
                waiting = waiting || e.second.reinitOnRemoval;
            if (!waiting)
            {
                m_resumeAfterReinit = false;
                if (m_engineCallback)
                    m_engineCallback->requestGroupResume(this, true);
            }
        }
        return;
    }
    // After a cancel the group is refreshed only once its list is empty, so the removals in
    // between send no group events.
    if (!m_cancelRequested || m_state.empty)
        updateGroupState(true, FS::FILE_STATUS_NONE);
}

// Takes files out of the group. Idle ones go at once; a file in transfer is only marked and goes
// when the engine has let go of it.
void CDownloadGroup::dequeueFile(std::vector<FileDownloadDetails>& files)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    std::list<FilePtr> collected;
    for (FileDownloadDetails& details : files)
    {
        FilePtr file = m_files.GetFileWithId(details.id);
        auto element = m_files.FindByFileId(details.id);
        // An id that is not in the list counts as idle as well.
        const bool idle = element == m_files.end() || element->second.pending;
        // Without this the removal would take the element for a valid member and leave it in
        // place.
        if (element != m_files.end())
            element->second.valid = false;
        if (idle || file.isNull())
            removeFileTransferedNoLock(file.get(), details.id);
        else
            collected.push_back(file);
    }
    if (!collected.empty() && m_engineCallback)
        m_engineCallback->requestDownloadCancel(collected);
    CGroupBase::updateGroupEmptyFlag(m_state);
    resetLastEventTime();
}

bool CDownloadGroup::isEmpty()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    return m_state.empty;
}

bool CDownloadGroup::isPaused()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    return m_state.paused;
}

bool CDownloadGroup::isCanceled()
{
    return m_cancelRequested;
}

// Recounts the transferred bytes from the elements on each call, so the figure does not depend on
// the tracker.
void CDownloadGroup::getGroupState(CDownloadManager::GroupState& out)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    std::uint64_t done = 0;
    for (const auto& element : m_files.files)
        done += element.second.bytesTransferred;
    m_state.bytesTransferred = done;
    // Zero means that the total has not been summed yet; any other value is reused.
    if (m_files.cachedBytesTotal == 0)
    {
        std::uint64_t total = 0;
        for (const auto& element : m_files.files)
            total += element.second.bytesTotal;
        m_files.cachedBytesTotal = total;
    }
    m_state.bytesTotal = m_files.cachedBytesTotal;
    // 50 of 200 bytes give 25.0; a total of zero gives 0 instead of a division by zero.
    m_state.percentTransferred =
        m_state.bytesTotal != 0 ? static_cast<float>(done * 100) / static_cast<float>(m_state.bytesTotal) : 0.0f;
    m_state.retryCount = m_retryCounter;
    m_state.downloadPath = m_downloadFolder;
    out = m_state;
    // Speed and remaining time are cleared in the caller's copy only; m_state keeps its values.
    if (out.empty)
    {
        out.bytesTransferredPerSecond = 0;
        out.estimatedEta = 0;
    }
}

std::shared_ptr<std::map<std::string, std::string>> CDownloadGroup::getGroupInfoParams()
{
    return m_state.groupParameters;
}

std::uint64_t CDownloadGroup::getExpirationDate()
{
    return m_expirationDate;
}

std::string CDownloadGroup::getDownloadFolder()
{
    return m_downloadFolder;
}

// Only asks the engine to pause the active files. The paused flag and its stored value are set by
// updateGroupState() with GROUP_STATUS_PAUSED.
void CDownloadGroup::onPause()
{
    std::list<FilePtr> active;
    m_files.GetListOfActiveFilePtrs(active);
    if (m_engineCallback)
        m_engineCallback->requestDownloadPause(active);
}

// Either finds that nothing is left to download and completes the group, or revives the failed
// files and asks the engine to go on.
void CDownloadGroup::onResume()
{
    if (!hasUnfinishedValidFile() && m_files.FindPending() == m_files.end())
    {
        BM_LOG_INFO(prefix() << "Download group: group is in errored state, but all downloads are completed.");
        BM_LOG_INFO(prefix() << "Group assosiated with bucket id " << m_bucketInfo.bucketId << " is completed!");
        m_state.status = FS::GROUP_STATUS_COMPLETED;
        // A completed group is not refreshed into completion again, so its rows go now.
        removeFromDb();
        // Records that completion has been announced, since the event is sent right here and not
        // by a refresh.
        m_completionNotified = true;
        if (m_subscriber)
            m_subscriber->onGroupStateChanged(m_state);
        return;
    }
    // Set before the files are prepared, because popFileForTransfer() hands out nothing while the
    // group is errored.
    m_state.status = FS::GROUP_STATUS_TRANSFERRING;
    prepareErroredDownloadsToResume();
    std::list<FilePtr> active;
    // Fetched after the preparation, so that files revived there are part of the resume request.
    m_files.GetListOfActiveTransferingFilePtrs(active);
    if (m_engineCallback)
        m_engineCallback->requestDownloadResume(active);
    resetLastEventTime();
    if (m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
}

void CDownloadGroup::prepareErroredDownloadsToResume()
{
    // As the upload group: never wait on the engine's thread for a removal that only this thread does.
    std::vector<std::pair<std::string, FilePtr>> awaitingRemoval;
    // Collected first, because removeFileTransferedNoLock() changes m_files and must not do so
    // under a running loop.
    for (const auto& element : m_files.files)
    {
        if (element.second.reinitOnRemoval)
            awaitingRemoval.emplace_back(element.first, element.second.file);
    }
    bool deferred = false;
    for (auto& entry : awaitingRemoval)
    {
        // The engine still works with this object. Its own removal call will put the errored
        // element back, and m_resumeAfterReinit then triggers another resume.
        if (!entry.second.isNull() && m_engineCallback && m_engineCallback->hasFile(entry.second.get()))
        {
            BM_LOG_INFO(prefix() << "File with id " << entry.first
                                 << " is still being removed by the download engine, resuming it once it is gone");
            deferred = true;
            continue;
        }
        // The engine no longer has the file, so the removal is done here; it leaves an errored
        // element without an object, which the loop below picks up.
        removeFileTransferedNoLock(entry.second.get(), entry.first);
    }
    if (deferred)
        m_resumeAfterReinit = true;

    std::vector<FileDownloadDetails> errored;
    m_files.GetAllFileDescsWithStatus(errored, FS::FILE_STATUS_ERRORED);
    bool anyReset = false;
    for (FileDownloadDetails& details : errored)
    {
        auto element = m_files.FindByFileId(details.id);
        // Deferred files still carry their mark and are left for the later resume.
        if (element == m_files.end() || element->second.reinitOnRemoval)
            continue;
        if (element->second.file.isNull())
        {
            FilePtr file;
            // addAsPending is false because the element already exists; a second one for the same
            // id must not appear.
            if (initNewFileWithErrorEvent(details, false, true, false, &file))
            {
                m_files.SetTransfering(details.id, file);
                // The removal deleted the file's row: store it again, so that a restart still knows it.
                if (m_database)
                {
                    Poco::SharedPtr<CDownloadFilesDbInfo> table = m_database->getDownloadFilesInfo();
                    std::string tmp = file->getTmpFilePath();
                    if (table)
                        table->insert(details, m_id, tmp);
                }
                // Restores the share that the removal took from the total, or that a failed first
                // initialisation never added.
                m_progressTracker.IncreaseTotal(countedSize(details.size));
                // The file joins the engine paused; the resume request at the end of onResume() is
                // what sets the files going.
                if (m_engineCallback)
                    m_engineCallback->requestFileAddPaused(file);
                anyReset = true;
            }
            continue;
        }
        BM_LOG_INFO(prefix() << "Resetting error state of a file");
        FilePtr file = element->second.file;
        file->resetErrorState();
        // A file the engine knows is prepared on the spot. One it does not know becomes pending
        // again and is prepared when popFileForTransfer() reaches it.
        if (m_engineCallback && m_engineCallback->hasFile(file.get()))
        {
            if (prepareFileForTransfer(file, details, false) == DT_SUCCESS)
                anyReset = true;
        }
        else
        {
            BM_LOG_INFO(prefix() << "File with id " << details.id
                                 << " has not yet been added to download engine, setting its state to pending");
            element = m_files.FindByFileId(details.id);
            if (element != m_files.end())
            {
                element->second.status = FILE_STATUS_QUEUED;
                element->second.pending = true;
            }
            anyReset = true;
        }
    }
    // Nothing could be revived and nothing is still on its way, so the group is refreshed with an
    // error event instead of staying in transferring. With a deferred file the outcome is still
    // open, so no refresh is made.
    if (!errored.empty() && !anyReset && !deferred)
        updateGroupState(true, FS::FILE_STATUS_ERRORED);
}

// Marks active files as no longer valid, stops the files, then deletes the stored rows. Elements
// the engine still works on leave the list later, through removeFileTransfered().
void CDownloadGroup::cancelGroup()
{
    BM_LOG_INFO(prefix() << "Cancelling download group");
    // Set before waiting for the lock, so that progress reports stop queuing up for it.
    m_cancelRequested = true;
    CGroupLock lock(m_groupMutex);
    std::list<FilePtr> active;
    m_files.GetListOfActiveFilePtrs(active);
    for (FilePtr& file : active)
    {
        std::string id;
        file->getUid(id);
        auto element = m_files.FindByFileId(id);
        // Lets the later removal treat the file as gone; a valid element would be kept.
        if (element != m_files.end())
            element->second.valid = false;
    }
    std::list<FilePtr> all;
    // The list holds shared pointers, so the files stay alive while the lock is released below,
    // even if their elements are removed meanwhile.
    m_files.GetAllFilePtrs(all);
    // A file reports into the group under its own lock, and preCancel takes that lock: the group's
    // lock is let go meanwhile, so the two never wait for each other.
    lock.unlock();
    for (FilePtr& file : all)
        file->preCancel();
    lock.lock();
    if (m_engineCallback)
        m_engineCallback->requestDownloadCancel(all);
    unregisterAtRestarter();
    // Must come before the pending elements are dropped, since the ids of the rows to delete are
    // read from m_files.
    removeFromDb();
    m_files.RemoveAllPending();
}

void CDownloadGroup::removeFromDb()
{
    BM_LOG_INFO("removeFromDb");
    std::set<std::string> ids;
    for (const auto& element : m_files.files)
        ids.insert(element.first);
    // Removes the rows of files that are in the list at this moment, then the group's own row.
    CDownloadFile::removeFromDb(ids);
    if (m_groupsStore)
        m_groupsStore->remove(m_id);
    BM_LOG_INFO("removeFromDb"
                << " 1");
}

void CDownloadGroup::startup()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    updateGroupState(true, FS::FILE_STATUS_NONE);
    // A group whose files turn out to be finished has nothing to transfer, so the engine is asked
    // to drop it right away.
    if (m_state.status == FS::GROUP_STATUS_COMPLETED && m_engineCallback)
        m_engineCallback->requestGroupRemove(this);
}

// Rebuilds the file list of a stored group from the rows the dump analyzer holds, and feeds the
// sums to the tracker. The events and the removal of a finished group are left to startup().
void CDownloadGroup::loadInfoFromDb()
{
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    if (!analyzer)
        return;
    std::vector<CDownloadFilesDbInfo::FileInfo> rows;
    analyzer->getFilesForDownloadGroup(m_id, rows);
    BM_LOG_INFO(prefix() << "Exctracted " << rows.size() << " download files from DB for group with id " << m_id);
    std::uint64_t sumTotal = 0;
    std::uint64_t sumDone = 0;
    for (CDownloadFilesDbInfo::FileInfo& row : rows)
    {
        FilePtr file;
        if (m_fileFactory)
            file = m_fileFactory->create(m_taskExecutor, m_minMultipartSize);
        if (file.isNull())
        {
            BM_LOG_ERROR(prefix() << "Unable to create instnce of a class for file with id " << row.id);
            // A row without a file object is skipped and enters neither the list nor the sums.
            continue;
        }
        FileDownloadDetails details = row;
        std::string bucketId = m_bucketInfo.bucketId;
        std::string token = m_bucketInfo.token;
        std::string folder = m_downloadFolder;
        file->initFromDb(bucketId, token, folder, row.tmpFileName, this, details, 0);
        CTransferManagerBase::FileState fs;
        file->getFileState(fs);
        const std::uint64_t total = countedSize(fs.bytesTotal);
        m_files.AddPending(details, total);
        auto element = std::prev(m_files.end());
        element->second.file = file;
        if (fs.status != FS::FILE_STATUS_TRANSFERRING)
        {
            element->second.bytesTransferred = total;
            element->second.pending = fs.status != FS::FILE_STATUS_COMPLETED;
            element->second.status = fs.status;
        }
        else
        {
            // An interrupted file keeps its partial count: with 40 of 100 bytes done it adds 100
            // to the total and 40 to the progress.
            element->second.bytesTransferred = fs.bytesTransferred;
        }
        sumTotal += total;
        sumDone += element->second.bytesTransferred;
    }
    m_progressTracker.IncreaseTotal(sumTotal);
    m_progressTracker.AddData(static_cast<std::int64_t>(sumDone));
    CGroupBase::updateGroupEmptyFlag(m_state);
    // Only a group that has files and no status yet starts as transferring; an empty one stays
    // unknown.
    if (!m_state.empty && m_state.status == FS::GROUP_STATUS_UNKNOWN)
        m_state.status = FS::GROUP_STATUS_TRANSFERRING;
}

void CDownloadGroup::updateGroupEmptyFlag()
{
    CGroupBase::updateGroupEmptyFlag(m_state);
}

// Lets the base class work out the group's status from its files and sends the group event only
// when the base asks for it.
bool CDownloadGroup::updateGroupState(bool send, CTransferManagerBase::FileStatus event)
{
    m_state.downloadPath = m_downloadFolder;
    const bool notify = CGroupBase::updateGroupState(m_state, send, event);
    if (notify && m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
    return notify;
}

// Sets a status decided elsewhere, without looking at the files, and sends the event each time.
// Entering or leaving pause is also stored, so the database row follows the flag.
void CDownloadGroup::updateGroupState(CTransferManagerBase::GroupStatus status, transfer_defs::GroupErrorType error)
{
    m_state.status = status;
    if (status == FS::GROUP_STATUS_PAUSED)
    {
        m_state.paused = true;
        if (m_groupsStore)
            m_groupsStore->setPaused(m_id, true);
    }
    else if (status == FS::GROUP_STATUS_ERRORED)
    {
        m_state.errorType = error;
    }
    else if (status == FS::GROUP_STATUS_TRANSFERRING && m_state.paused)
    {
        // Reached only when the group was paused, so other changes to transferring cause no
        // database write.
        m_state.paused = false;
        if (m_groupsStore)
            m_groupsStore->setPaused(m_id, false);
    }
    if (m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
}

ITransferEngineCallback* CDownloadGroup::getEngineCallback()
{
    return m_engineCallback;
}

void CDownloadGroup::onRetryCounterChanged()
{
    // Keeps the stored count in step with the one in memory.
    if (m_groupsStore)
        m_groupsStore->setRetryCount(m_id, m_retryCounter);
}

bool CDownloadGroup::isGroupCompleteAllowed()
{
    return true;
}

} // namespace bm_transfers
