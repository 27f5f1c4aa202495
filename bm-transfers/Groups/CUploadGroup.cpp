/*
 * Keeps the files bound for one bucket moving from the queue to the upload engine and out again.
 * Files enter through queueFiles() or loadInfoFromDb(), leave for the engine through
 * popFileForUpload(), report back through onUploadProgress() and are dropped by
 * removeFileUploaded(). Those paths share the file list, the group state and the progress counters
 * under the group mutex, while slow engine work is posted through the engine callback. A file that
 * failed beyond repair is taken out, put back as an errored entry without a file object, and
 * rebuilt on the next resume.
 */
#include "bm-transfers/Groups/CUploadGroup.h"

#include "Porting/FileUrl.h"
#include "Porting/IOSResource.h"
#include "bm-transfers/Channels/ErrorTypeConvert.h"
#include "bm-transfers/Engine/IUploadEngineCallback.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/GroupLock.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CFilesDbInfo.h"
#include "bm-transfers/Store/CGroupsDbInfo.h"
#include "bm-transfers/Uploads/IUploadFileFactory.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/URI.h>

#include <iterator>
#include <list>
#include <set>

namespace bm_transfers
{

namespace
{

using FS = CTransferManagerBase;

// Poco's what() gives just the exception's name, so displayText() is used for Poco exceptions to
// get the message text into the log as well.
std::string exceptionText(const std::exception& e)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco ? poco->displayText() : std::string(e.what());
}

} // namespace

CUploadGroup::CUploadGroup(TransferGroupInitParams& params)
    : CGroupBase(params), m_verifyUploads(params.verifyUploads), m_minMultipartSize(params.minMultipartSize),
      m_engineCallback(params.engineCallback), m_database(CDatabase::getInstance()),
      m_groupsTable(m_database ? m_database->getGroupsInfo() : Poco::SharedPtr<CGroupsDbInfo>()),
      m_progressSender(params.fileProgressSender), m_fileFactory(params.fileFactory)
{
    m_state.bucketType = m_bucketInfo.bucketType;
    m_state.bucketId = m_bucketInfo.bucketId;
    m_state.id = static_cast<std::uint32_t>(m_id);
    m_state.retryCount = m_retryCounter;
    // Only a new group writes its row; a restored group already has one. The table pointer is null
    // when there is no database, and the group then works without being stored.
    if (params.isNew && m_groupsTable)
    {
        CGroupsDbInfo::GroupInfo row;
        row.bucketInfo = m_bucketInfo;
        row.groupId = m_id;
        row.paused = false;
        row.marked = false;
        row.retryCount = m_retryCounter;
        m_groupsTable->insert(row);
    }
    m_progressSender.registerGroup(m_bucketInfo.bucketId, m_bucketInfo.token);
}

CUploadGroup::~CUploadGroup()
{
    try
    {
        // The restarter holds a plain pointer to this group, so it has to forget it before the
        // group is torn down.
        if (m_restarter)
            m_restarter->removeFailedGroup(this);
        std::list<FilePtr> all;
        m_files.GetAllFilePtrs(all);
        // Every file is shut down before the first wait below, so the waits do not have to outlast
        // files that are still working normally.
        for (FilePtr& file : all)
            file->uninitialize();
        // A report already on its way in (an executor task) may still be inside this group or waiting
        // for its lock, which is free here; once it has left, nothing reaches the group any more. It may
        // have registered the group with the restarter again, so that is undone last.
        for (FilePtr& file : all)
            file->awaitGroupReports();
        if (m_restarter)
            m_restarter->removeFailedGroup(this);
    }
    catch (const std::exception& e)
    {
        // An exception leaving a destructor would end the process, so it is only logged.
        BM_LOG_ERROR(prefix() << "~CUploadGroup: " << exceptionText(e));
    }
}

void CUploadGroup::queueFiles(std::vector<FileDesc>& files)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    // The group mutex is not recursive. Code that already holds it must call the NoLock variants,
    // as a second lock on the same thread would hang.
    queueFilesNoLock(files, true, nullptr);
}

// Adds each file, then updates the totals, the file table and the group state once for the whole
// batch. With addAsPending false, entries already in the list get a new file object instead of a
// new place in the queue. The optional queued list receives the descriptors that were accepted; it
// stays untouched when the group is marked.
void CUploadGroup::queueFilesNoLock(std::vector<FileDesc>& files, bool addAsPending, std::vector<FileDesc>* queued)
{
    const std::uint64_t start = m_clock.monotonicMicroseconds();
    if (m_state.marked)
    {
        BM_LOG_WARNING(prefix() << "Unable to add files to a group, since it's already marked!");
    }
    else
    {
        // Only the first batch moves the group out of the unknown state; a paused or errored group
        // keeps its status when files are added.
        if (m_state.status == FS::GROUP_STATUS_UNKNOWN)
            m_state.status = FS::GROUP_STATUS_TRANSFERRING;
        std::uint64_t sum = 0;
        for (FileDesc& desc : files)
        {
            // The descriptor is passed by reference and may come back with its URL, size and
            // modification time filled in, so the table insert after the loop stores the completed
            // values.
            if (queueFileInternal(desc, addAsPending, nullptr))
            {
                sum += countedSize(desc.fileSize);
                if (queued)
                    queued->push_back(desc);
            }
            else
            {
                BM_LOG_ERROR(prefix() << "Failed to create file with id " << desc.uid);
                sendEventDueToFileError(desc, -1, true, DT_ERR_FAILED, false);
            }
        }
        m_progressTracker.IncreaseTotal(sum);
        if (m_database && !files.empty())
        {
            Poco::SharedPtr<CFilesDbInfo> table = m_database->getFilesInfo();
            if (table)
                table->insertMultiple(files, m_id);
        }
        // The empty flag is refreshed before the state update, so that the subscriber is not told
        // about a group that still looks empty.
        CGroupBase::updateGroupEmptyFlag(m_state);
        updateGroupState(true, FS::FILE_STATUS_NONE);
        resetLastEventTime();
    }
    BM_LOG_INFO("queue time " << (m_clock.monotonicMicroseconds() - start));
}

// Creates the file object first and touches the list only on success, so a failed creation leaves
// no new entry behind.
bool CUploadGroup::queueFileInternal(FileDesc& desc, bool addAsPending, Poco::SharedPtr<IUploadFile>* out)
{
    // A zero modification time means the file's parameters have not been read yet.
    // removeFileUploadedNoLock() resets it to zero on purpose to force a fresh read here. A file
    // that cannot be read still goes on, with an unknown size.
    if (desc.lastModified == 0)
    {
        getFileParamsByUrl(desc.fileURL, desc.fileSize, desc.lastModified);
        if (desc.fileSize == transfer_defs::UNKNOWN_FILE_SIZE)
            BM_LOG_WARNING(prefix() << "Unable to calculate size of file using URL: " << desc.fileURL);
    }
    IUploadFile* raw = createFile(desc, false);
    if (!raw)
        return false;
    // The shared pointer takes ownership of the raw object at once, so the returns and list
    // operations below cannot leak it.
    FilePtr file(raw);
    if (addAsPending)
    {
        m_files.AddPending(desc, countedSize(desc.fileSize));
        // AddPending() puts the new entry at the end of the list, which is why the last element is
        // the one to complete.
        auto element = std::prev(m_files.end());
        element->second.file = file;
        element->second.bytesTransferred = 0;
    }
    else
    {
        m_files.SetTransfering(desc.uid, file);
        auto element = m_files.FindByFileId(desc.uid);
        if (element != m_files.end())
        {
            element->second.bytesTotal = countedSize(desc.fileSize);
            element->second.desc = desc;
            // The entry's total was written directly, so the cached sum over all entries is
            // cleared to keep an outdated value from being used.
            m_files.cachedBytesTotal = 0;
        }
    }
    if (out)
        *out = file;
    return true;
}

// Gives null without a factory; callers treat that as a failure to create the file.
IUploadFile* CUploadGroup::createFile(FileDesc& desc, bool restored)
{
    if (!m_fileFactory)
        return nullptr;
    return m_fileFactory->create(desc, this, m_minMultipartSize, m_taskExecutor, restored);
}

// Reads size and modification time from disk. The URL is an in-out argument: a bookmark URL is
// replaced by the one its resource resolves to. Errors do not reach the caller as exceptions but
// as an unknown size with a zero time.
void CUploadGroup::getFileParamsByUrl(std::string& url, std::uint64_t& size, std::uint64_t& lastModified)
{
    IOSResource* resource = nullptr;
    bool acquired = false;
    try
    {
        Poco::URI uri(url);
        if (uri.getScheme() == "bookmark")
        {
            resource = IOSResource::create(url);
            if (resource)
            {
                resource->acquire();
                // Set only after acquire() has returned, so a throw inside it leads to a delete
                // without an unmatched release().
                acquired = true;
                resource->getUrl(url);
            }
        }
        std::string path;
        FileUrlToFilePath(url, path);
        Poco::File file(path);
        size = file.getSize();
        lastModified = static_cast<std::uint64_t>(file.getLastModified().epochMicroseconds());
    }
    catch (const std::exception& e)
    {
        BM_LOG_INFO(prefix() << "Exception caught when trying to access file. Exception: " << exceptionText(e));
        // Both values are reset because the size may have been read before the time failed. The
        // zero time also makes queueFileInternal() try again if the same descriptor is queued
        // later.
        size = transfer_defs::UNKNOWN_FILE_SIZE;
        lastModified = 0;
    }
    // Runs after success and after a caught exception alike. The resource must stay acquired until
    // the size and time have been read, so it cannot be released earlier.
    if (resource)
    {
        if (acquired)
            resource->release();
        delete resource;
    }
    BM_LOG_INFO(prefix() << "getFileParamsByUrl"
                         << ": Size of a file with URL is " << size);
}

// Takes one file report through the counters, the subscriber, the service and the group state, in
// that order. The delta feeds the group's tracker, while the file's entry stores the absolute
// count from the state. Returns whether the group state was announced.
bool CUploadGroup::onUploadProgressNoLock(std::string& fileId, long long delta, CTransferManagerBase::FileState& fs,
                                          bool cancelOnError)
{
    m_progressTracker.AddData(delta);
    auto element = m_files.FindByFileId(fileId);
    const bool found = element != m_files.end();
    if (found)
        element->second.bytesTransferred = fs.bytesTransferred;
    const bool timeOk = checkLastEventTime();
    fs.fileId = fileId;
    fs.bucketId = m_state.bucketId;
    fs.groupId = m_state.id;
    // Compares with the entry's previous status, so it must run before the new status is stored
    // further down; otherwise a status change would never be noticed.
    const bool send = timeOk || (found && element->second.status != fs.status);
    // Limits the rate of plain progress. If the time check fails, a file already transferring that
    // reports 40 percent is held back, but the same file at 100 percent, or with an errored or
    // completed status, is passed on.
    if (m_subscriber && (send || fs.status != FS::FILE_STATUS_TRANSFERRING || fs.percentTransferred == 100.0f))
        m_subscriber->onFileStateChanged(fs);
    if (fs.status == FS::FILE_STATUS_ERRORED && cancelOnError && found)
    {
        // Marks the entry so that the engine's later removeFileUploaded() call neither ignores it
        // as a live member nor drops it for good: it is removed and then put back as an errored
        // entry.
        element->second.valid = false;
        element->second.reinitOnRemoval = true;
        if (m_engineCallback && !element->second.file.isNull())
        {
            std::list<FilePtr> one{element->second.file};
            m_engineCallback->requestUploadCancel(one);
        }
    }
    if (found)
        element->second.status = fs.status;
    // Reported on each call, independent of the time check that holds back subscriber events.
    m_progressSender.reportProgress(fileId, fs.bytesTransferred);
    if (fs.status == FS::FILE_STATUS_ERRORED)
        BM_LOG_ERROR(prefix() << "Error uploading file with uid " << fileId);
    else if (fs.status == FS::FILE_STATUS_COMPLETED)
        BM_LOG_INFO(prefix() << "Upload of file with uid " << fileId << " is complete!");
    return updateGroupState(send, fs.status);
}

void CUploadGroup::onUploadProgress(std::string& fileId, long long delta, CTransferManagerBase::FileState& state,
                                    bool cancelOnError)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    onUploadProgressNoLock(fileId, delta, state, cancelOnError);
}

// Builds an errored state for a file that cannot report for itself. With viaProgress it takes the
// full report path and affects the entry and the group; without it only the subscriber hears of
// it, and cancelOnError has no effect. A negative size such as -1 is reported as 0 total bytes.
void CUploadGroup::sendEventDueToFileError(FileDesc& desc, long long size, bool viaProgress, dt_error error,
                                           bool cancelOnError)
{
    CTransferManagerBase::FileState fs;
    fs.groupId = m_state.id;
    fs.bucketId = m_state.bucketId;
    fs.fileId = desc.uid;
    fs.status = FS::FILE_STATUS_ERRORED;
    fs.errorType = error_type_convert::fileErrorTypeFromDtError(error);
    fs.bytesTotal = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    if (viaProgress)
    {
        std::string id = desc.uid;
        onUploadProgressNoLock(id, 0, fs, cancelOnError);
    }
    else if (m_subscriber)
    {
        m_subscriber->onFileStateChanged(fs);
    }
}

// Prepares the file if it needs that and records the outcome in its entry. The entry is looked up
// again after each step, because reporting an error may change the list and the file may not be in
// it.
dt_error CUploadGroup::prepareFileForUpload(Poco::SharedPtr<IUploadFile> file, FileDesc desc, bool viaProgress)
{
    if (file->isPrepareForUploadRequired())
    {
        const dt_error error = file->prepareForUpload();
        if (error != DT_SUCCESS)
        {
            // A file that changed since it was queued is taken out of the engine as well.
            sendEventDueToFileError(desc, -1, viaProgress, error, error == DT_ERR_FILE_CHANGED);
            // The direct error route does not touch the entry, so the status is set here for both
            // routes.
            auto element = m_files.FindByFileId(desc.uid);
            if (element != m_files.end())
                element->second.status = FS::FILE_STATUS_ERRORED;
            return error;
        }
    }
    auto element = m_files.FindByFileId(desc.uid);
    if (element != m_files.end())
        element->second.status = FS::FILE_STATUS_TRANSFERRING;
    return DT_SUCCESS;
}

Poco::SharedPtr<IUploadFile> CUploadGroup::popFileForUpload()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    // A paused, canceled or errored group hands out nothing, even when files are waiting.
    if (m_files.files.empty() || m_state.paused || m_cancelled || m_state.status == FS::GROUP_STATUS_ERRORED)
        return nullptr;
    FilePtr file;
    // A file that fails preparation is reported as errored and the loop goes on with the next
    // pending one, so one bad file does not hold up the rest.
    for (;;)
    {
        file = nullptr;
        if (m_files.FindPending() == m_files.end())
            return nullptr;
        FileDesc desc;
        m_files.GetFirstPending(desc, file);
        if (file.isNull() || desc.uid.empty())
            return nullptr;
        const dt_error error = prepareFileForUpload(file, desc, true);
        if (error != DT_SUCCESS)
        {
            if (!m_cancelRequested)
                continue;
            // The group is being canceled: no further file is prepared, and the one that failed is not
            // handed to the engine.
            BM_LOG_INFO(prefix() << "Cancel request received, skip initialization of files...");
            return nullptr;
        }
        auto element = m_files.FindByFileId(desc.uid);
        if (element != m_files.end())
        {
            element->second.status = FS::FILE_STATUS_TRANSFERRING;
            // From here on the file counts as active. dequeueFile() reads this flag to decide
            // between removing a file directly and leaving that to the engine.
            element->second.pending = false;
        }
        if (m_cancelRequested)
            BM_LOG_INFO(prefix() << "Cancel request received, skip initialization of files...");
        else
            BM_LOG_INFO(prefix() << "Staring upload of a file with uid: " << desc.uid);
        break;
    }
    // The tracker starts with the first file handed out, not when files are queued, so waiting
    // time does not count as transfer time.
    if (!m_progressTracker.IsStarted())
        m_progressTracker.Start(m_state.bytesTotal);
    return file;
}

void CUploadGroup::removeFileUploaded(IUploadFile* file, const std::string& fileId)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    removeFileUploadedNoLock(file, fileId);
}

// Decides by the entry's flags. A valid entry without a re-init request is left alone; an invalid
// one is removed; an invalid one waiting for re-init is removed and put back as errored. A null
// file is looked up by id alone and treated as no longer a member.
void CUploadGroup::removeFileUploadedNoLock(IUploadFile* file, const std::string& fileId)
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
    FileDesc original;
    if (reinit)
    {
        // Saved before the entry is erased below, since the re-added entry is built from it.
        original = element->second.desc;
        if (file)
            file->getOriginalFileDesc(original);
    }
    if (member && !reinit)
        return;
    if (!member)
    {
        BM_LOG_INFO(prefix() << "Removing file with id " << id);
        // Read before Remove() erases the entry. For a file at 300 of 1000 bytes the tracker loses
        // 300 transferred and 1000 total; an unknown id subtracts zero from both.
        const std::uint64_t done = element != m_files.end() ? element->second.bytesTransferred : 0;
        const std::uint64_t total = element != m_files.end() ? element->second.bytesTotal : 0;
        m_progressTracker.DecreaseBytesTransfered(done);
        m_progressTracker.DecreaseTotal(total);
        if (file)
        {
            file->removeFromDb();
            file->uninitialize();
        }
        m_files.Remove(id);
        CGroupBase::updateGroupEmptyFlag(m_state);
        if (!reinit)
        {
            updateGroupState(true, FS::FILE_STATUS_NONE);
            return;
        }
    }
    // A canceled group must not get its failed files back.
    if (m_cancelled)
        return;
    BM_LOG_INFO(prefix() << "Re-initializing file with id " << id
                         << ". Most likely an unrecoverable error happened before...");
    // Zeroing both values makes queueFileInternal() read the file again on resume, so a file that
    // changed on disk is uploaded with its current size.
    original.fileSize = 0;
    original.lastModified = 0;
    m_files.AddPending(original, 0);
    auto fresh = std::prev(m_files.end());
    fresh->second.status = FS::FILE_STATUS_ERRORED;
    // AddPending() queues the entry, but it must wait for a resume rather than be picked up by
    // popFileForUpload(), so the pending flag is taken back.
    fresh->second.pending = false;
    CGroupBase::updateGroupEmptyFlag(m_state);
    if (m_resumeAfterReinit)
    {
        bool waiting = false;
        for (const auto& e : m_files.files)
            waiting = waiting || e.second.reinitOnRemoval;
        // The postponed resume is posted only after the last awaited removal. With two failed
        // files still held by the engine, the first removal posts nothing and the second posts the
        // resume.
        if (!waiting)
        {
            m_resumeAfterReinit = false;
            if (m_engineCallback)
                m_engineCallback->requestGroupResume(this, true);
        }
    }
}

// Idle files are removed at once, while active ones are collected and left to the engine, which
// reports back through removeFileUploaded(). Stored file data is deleted right away in both cases,
// so an active file does not return after a restart.
void CUploadGroup::dequeueFile(std::vector<FileDesc>& files)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    std::list<FilePtr> collected;
    for (FileDesc& desc : files)
    {
        FilePtr file = m_files.GetFileWithId(desc.uid);
        auto element = m_files.FindByFileId(desc.uid);
        const bool idle = element == m_files.end() || element->second.pending;
        // Must come before the removal below: removeFileUploadedNoLock() returns early for an
        // entry that is still valid.
        if (element != m_files.end())
            element->second.valid = false;
        if (!file.isNull())
        {
            file->removeFromDb();
            if (idle)
            {
                removeFileUploadedNoLock(file.get(), desc.uid);
            }
            else
            {
                BM_LOG_INFO(prefix() << "Upload group: Removing file with id: " << desc.uid
                                     << " but it's currently active, scheduling for removal on engine thread...");
                collected.push_back(file);
            }
        }
        else
        {
            removeFileUploadedNoLock(nullptr, desc.uid);
        }
    }
    if (!collected.empty() && m_engineCallback)
        m_engineCallback->requestUploadCancel(collected);
    CGroupBase::updateGroupEmptyFlag(m_state);
    // In a marked group no more files will come, so dequeuing the last one completes it.
    if (m_state.empty && m_state.marked)
        markGroupAsCompleted();
    else
        updateGroupState(true, FS::FILE_STATUS_NONE);
    resetLastEventTime();
}

void CUploadGroup::markQueue(bool post)
{
    if (post)
    {
        if (m_engineCallback)
            m_engineCallback->requestGroupMark(this);
        return;
    }
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    m_state.marked = true;
    if (m_groupsTable)
        m_groupsTable->setMarked(m_id, true);
    CGroupBase::updateGroupEmptyFlag(m_state);
    // A group that is already empty gets no further file event to complete it, so completion and
    // removal are triggered here.
    if (m_state.empty)
    {
        markGroupAsCompleted();
        if (m_engineCallback)
            m_engineCallback->requestGroupRemove(this);
    }
}

void CUploadGroup::unmarkQueue()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    m_state.marked = false;
    if (m_groupsTable)
        m_groupsTable->setMarked(m_id, false);
}

bool CUploadGroup::isQueueMarked()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    return m_state.marked;
}

bool CUploadGroup::isEmpty()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    return m_state.empty;
}

bool CUploadGroup::isPaused()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    return m_state.paused;
}

bool CUploadGroup::isCanceled()
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    return m_cancelled;
}

void CUploadGroup::markGroupAsCompleted()
{
    // Completion is announced once; a group that already completed stays so.
    if (m_state.status == FS::GROUP_STATUS_COMPLETED && m_completionNotified)
        return;
    m_state.status = FS::GROUP_STATUS_COMPLETED;
    BM_LOG_INFO(prefix() << "Group assosiated with bucket id " << m_bucketInfo.bucketId << " is completed!");
    // The rows go before the subscriber is told, so that a completed group is not restored at the
    // next start.
    removeFromDb();
    m_completionNotified = true;
    if (m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
}

void CUploadGroup::onFileNoLongerInQueue(FileDesc& desc)
{
    if (m_engineCallback)
        m_engineCallback->requestFileDequeue(m_id, desc);
}

// Refreshes the state without asking for an announcement, then copies it. The zeroed speed and
// remaining time of an empty group apply to the copy only; the group's own state keeps its values.
int CUploadGroup::getGroupState(CUploadManager::GroupState& out)
{
    Poco::FastMutex::ScopedLock lock(m_groupMutex);
    updateGroupState(false, FS::FILE_STATUS_NONE);
    out = m_state;
    if (out.empty)
    {
        out.bytesTransferredPerSecond = 0;
        out.estimatedEta = 0;
    }
    return 0;
}

void CUploadGroup::onPause()
{
    std::list<FilePtr> active;
    m_files.GetListOfActiveFilePtrs(active);
    if (m_engineCallback)
        m_engineCallback->requestUploadPause(active);
}

void CUploadGroup::onResume()
{
    // Nothing is left to send and no more files will come, so the group is closed here instead of
    // being resumed.
    if (!hasUnfinishedValidFile() && m_state.marked && m_files.FindPending() == m_files.end())
    {
        BM_LOG_INFO(prefix() << "Group " << m_id << "is in error state, though all files are completed");
        BM_LOG_INFO(prefix() << "Group assosiated with bucket id " << m_bucketInfo.bucketId << " is completed!");
        m_state.status = FS::GROUP_STATUS_COMPLETED;
        removeFromDb();
        return;
    }
    m_state.status = FS::GROUP_STATUS_TRANSFERRING;
    prepareErroredUploadsToResume();
    // Collected only after the errored files were prepared, because that step turns some of them
    // back into transferring ones.
    std::list<FilePtr> active;
    m_files.GetListOfActiveTransferingFilePtrs(active);
    if (m_engineCallback)
    {
        if (!active.empty())
            m_engineCallback->requestUploadResume(active);
        else
            m_engineCallback->filesAddedToGroup(this);
    }
    resetLastEventTime();
    if (m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
}

// Works in three passes: put back the entries that wait for re-init, create file objects for
// errored entries that have none, then prepare or requeue each errored file and clear its error.
void CUploadGroup::prepareErroredUploadsToResume()
{
    // A failed file that was canceled on error comes back once the engine has removed it. This runs on
    // the engine's thread, the one that does the removal, so it never waits for it: when the engine
    // still holds the file's channels, the removal will post another resume; when it holds none, no
    // removal will come and the file is put back now.
    std::vector<std::pair<std::string, FilePtr>> awaitingRemoval;
    // Copied out first, because removeFileUploadedNoLock() erases and adds entries and must not do
    // so while the list is being walked. The copied pointers also keep the files alive.
    for (const auto& element : m_files.files)
    {
        if (element.second.reinitOnRemoval)
            awaitingRemoval.emplace_back(element.first, element.second.file);
    }
    bool deferred = false;
    for (auto& entry : awaitingRemoval)
    {
        if (!entry.second.isNull() && m_engineCallback && m_engineCallback->hasFile(entry.second.get()))
        {
            BM_LOG_INFO(prefix() << "File with id " << entry.first
                                 << " is still being removed by the upload engine, resuming it once it is gone");
            deferred = true;
            continue;
        }
        removeFileUploadedNoLock(entry.second.get(), entry.first);
    }
    if (deferred)
        m_resumeAfterReinit = true;

    std::vector<FileDesc> errored;
    // Taken after the pass above, so that the entries just put back as errored are included.
    m_files.GetAllFileDescsWithStatus(errored, FS::FILE_STATUS_ERRORED);
    std::vector<FileDesc> collected;
    for (FileDesc& desc : errored)
    {
        auto element = m_files.FindByFileId(desc.uid);
        if (element != m_files.end() && !element->second.reinitOnRemoval && element->second.file.isNull())
        {
            BM_LOG_INFO(prefix() << "Upload group: Got NULL file from files list. Trying to initialize it using the "
                                    "details from list");
            collected.push_back(desc);
        }
    }
    std::vector<FileDesc> requeued;
    // Passing false keeps the existing entries and attaches new file objects to them, where a
    // pending add would create further entries.
    if (!collected.empty())
        queueFilesNoLock(collected, false, &requeued);

    bool anyReset = false;
    for (FileDesc& desc : errored)
    {
        BM_LOG_INFO(prefix() << "Resuming upload of errored file with id " << desc.uid);
        auto element = m_files.FindByFileId(desc.uid);
        if (element == m_files.end() || element->second.file.isNull() || element->second.reinitOnRemoval)
            continue;
        BM_LOG_INFO(prefix() << "Resetting error state of a file");
        FilePtr file = element->second.file;
        // A file that had left the queue is prepared right here, and stays errored if that fails.
        // One still pending only returns to queued, as popFileForUpload() prepares it when its
        // turn comes.
        if (!element->second.pending)
        {
            if (prepareFileForUpload(file, desc, false) != DT_SUCCESS)
                continue;
        }
        else
        {
            element->second.status = FILE_STATUS_QUEUED;
        }
        file->resetErrorState();
        anyReset = true;
        // Files rebuilt in this call are new to the engine and have to be added to it; the other
        // files are not announced again here.
        for (const FileDesc& again : requeued)
        {
            if (again.uid == desc.uid)
            {
                if (m_engineCallback)
                    m_engineCallback->requestFileAddPaused(file);
                break;
            }
        }
    }
    // If none of the errored files could be reset, the group has to take up the error again. With
    // two errored files, one success is enough to skip this, and so is a removal that is still
    // awaited.
    if (!errored.empty() && !anyReset && !deferred)
        updateGroupState(true, FS::FILE_STATUS_ERRORED);
}

// Stops the files, asks the engine to cancel them, deletes the stored rows and only then marks the
// group canceled. The lock is released around the preCancel() calls, so the list can change in
// between and is read again afterwards.
void CUploadGroup::cancelGroup()
{
    auto elapsed = [this, start = m_clock.monotonicMicroseconds()]() {
        return m_clock.monotonicMicroseconds() - start;
    };
    m_cancelRequested = true;
    BM_LOG_INFO(prefix() << "Group: Cancel request!");
    CGroupLock lock(m_groupMutex);
    unregisterAtRestarter();
    BM_LOG_INFO("Cancel time 1: " << elapsed());

    // Each file's preCancel waits for the file's own work, which may report into the group: it runs
    // without the group's lock.
    std::list<FilePtr> active;
    m_files.GetListOfActiveFilePtrs(active);
    for (FilePtr& file : active)
    {
        lock.unlock();
        std::string id;
        file->getUid(id);
        file->preCancel();
        lock.lock();
        // The entry is searched by id again, since a report may have removed it while the lock was
        // free.
        auto element = m_files.FindByFileId(id);
        if (element != m_files.end())
            element->second.valid = false;
    }
    std::list<FilePtr> all;
    // A second snapshot, which also picks up files that joined the group while the lock was
    // released above.
    m_files.GetAllFilePtrs(all);
    lock.unlock();
    for (FilePtr& file : all)
        file->preCancel();
    lock.lock();
    BM_LOG_INFO("Cancel time 2: " << elapsed());

    if (m_engineCallback)
        m_engineCallback->requestUploadCancel(all);
    // Repeated because a file's failure report, let in while the lock was free, may have
    // registered the group with the restarter again.
    unregisterAtRestarter();
    BM_LOG_INFO("Cancel time 2: " << elapsed());
    // Must run before the pending entries are removed: removeFromDb() takes the file ids from the
    // list, and rows of entries already gone would stay behind.
    removeFromDb();
    BM_LOG_INFO("Cancel time 3: " << elapsed());
    m_files.RemoveAllPending();
    BM_LOG_INFO("Cancel time 4: " << elapsed());
    // From now on popFileForUpload() returns null and removeFileUploadedNoLock() no longer puts
    // failed files back.
    m_cancelled = true;
    BM_LOG_INFO(prefix() << "Group canceled!");
}

// Deletes the channel and file rows of the files currently listed, then the group's own row. Files
// that already left the list are not covered, so their rows must be removed when they leave.
void CUploadGroup::removeFromDb()
{
    BM_LOG_INFO(prefix() << "removeFromDb"
                         << ": Removing group info from DB. Group id:  " << m_id
                         << "Bucket id: " << m_bucketInfo.bucketId);
    std::set<std::string> ids;
    for (const auto& element : m_files.files)
        ids.insert(element.first);
    if (m_database)
    {
        Poco::SharedPtr<CChannelsDbInfo> channels = m_database->getChannelsInfo();
        if (channels)
            channels->remove(ids);
        Poco::SharedPtr<CFilesDbInfo> filesTable = m_database->getFilesInfo();
        if (filesTable)
            filesTable->remove(ids);
    }
    if (m_groupsTable)
        m_groupsTable->remove(m_id);
}

// Rebuilds the file list from the rows the dump analyzer has loaded. Without an analyzer the group
// stays as it is.
void CUploadGroup::loadInfoFromDb()
{
    CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance();
    if (!analyzer)
        return;
    std::vector<CFilesDbInfo::FileInfo> rows;
    analyzer->getFilesForUploadGroup(m_id, rows);
    BM_LOG_INFO(prefix() << "Exctracted " << rows.size() << " upload files from DB for group with id " << m_id);
    for (CFilesDbInfo::FileInfo& row : rows)
    {
        FileDesc desc = row;
        // Older rows carry a different marker for an unknown size; it is converted first, because
        // the checks below know only the current one.
        if (desc.fileSize == transfer_defs::LEGACY_UNKNOWN_FILE_SIZE)
            desc.fileSize = transfer_defs::UNKNOWN_FILE_SIZE;
        std::vector<CChannelsDbInfo::ChannelInfo> parts;
        analyzer->getChannelsForUploadFile(desc.uid, parts);
        IUploadFile* raw = nullptr;
        if (m_fileFactory)
        {
            // A file with stored parts, or with an unknown size, is created from its part count:
            // three channel rows give 3, and an unknown size without rows gives 0. A file of known
            // size without parts is created like a new one, but flagged as restored.
            if (!parts.empty() || desc.fileSize == transfer_defs::UNKNOWN_FILE_SIZE)
                raw = m_fileFactory->create(desc, this, static_cast<std::uint32_t>(parts.size()), m_taskExecutor);
            else
                raw = createFile(desc, true);
        }
        if (!raw)
        {
            BM_LOG_ERROR(prefix() << "Unable to create instance of a class for file with id " << desc.uid);
            continue;
        }
        FilePtr file(raw);
        // Must precede getFileState(), whose result decides below how the entry is filled.
        file->initFromDb(row.uploadId, m_state.paused, row.completed);
        CTransferManagerBase::FileState fs;
        file->getFileState(fs);
        m_files.AddPending(desc, countedSize(fs.bytesTotal));
        auto element = std::prev(m_files.end());
        element->second.file = file;
        // A file that is not to be transferred further counts as fully done: with 500 total bytes
        // it adds 500 transferred. Clearing the pending flag keeps it out of popFileForUpload().
        if (fs.status != FS::FILE_STATUS_TRANSFERRING)
        {
            element->second.bytesTransferred = countedSize(fs.bytesTotal);
            element->second.pending = false;
            element->second.status = fs.status;
        }
        else
        {
            element->second.bytesTransferred = fs.bytesTransferred;
        }
    }
    CGroupBase::updateGroupEmptyFlag(m_state);
    if (!m_state.empty && m_state.status == FS::GROUP_STATUS_UNKNOWN)
        m_state.status = FS::GROUP_STATUS_TRANSFERRING;
}

// Deletes the stored rows and leaves the list and the state alone; the result is always false.
bool CUploadGroup::completeGroup()
{
    removeFromDb();
    return false;
}

void CUploadGroup::updateGroupEmptyFlag()
{
    CGroupBase::updateGroupEmptyFlag(m_state);
}

// The base class updates the state and decides whether it is worth announcing; this override only
// delivers it. The result tells the caller whether an announcement was due, even without a
// subscriber.
bool CUploadGroup::updateGroupState(bool send, CTransferManagerBase::FileStatus event)
{
    const bool notify = CGroupBase::updateGroupState(m_state, send, event);
    if (notify && m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
    return notify;
}

// Sets a status directly and tells the subscriber each time. The paused flag is stored along with
// its change, and is written back to false only when the group really was paused. The error type
// is touched only for an errored status.
void CUploadGroup::updateGroupState(CTransferManagerBase::GroupStatus status, transfer_defs::GroupErrorType error)
{
    m_state.status = status;
    if (status == FS::GROUP_STATUS_PAUSED)
    {
        m_state.paused = true;
        if (m_groupsTable)
            m_groupsTable->setPaused(m_id, true);
    }
    else if (status == FS::GROUP_STATUS_ERRORED)
    {
        m_state.errorType = error;
    }
    else if (status == FS::GROUP_STATUS_TRANSFERRING && m_state.paused)
    {
        m_state.paused = false;
        if (m_groupsTable)
            m_groupsTable->setPaused(m_id, false);
    }
    if (m_subscriber)
        m_subscriber->onGroupStateChanged(m_state);
}

ITransferEngineCallback* CUploadGroup::getEngineCallback()
{
    return m_engineCallback;
}

// Stored on each change so that the count is not lost with the process.
void CUploadGroup::onRetryCounterChanged()
{
    if (m_groupsTable)
        m_groupsTable->setRetryCount(m_id, m_retryCounter);
}

// An empty group without the mark may still receive files, so running out of files alone must not
// complete it.
bool CUploadGroup::isGroupCompleteAllowed()
{
    return m_state.marked;
}

} // namespace bm_transfers
