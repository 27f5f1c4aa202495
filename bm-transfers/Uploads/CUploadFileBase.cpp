#include "bm-transfers/Uploads/CUploadFileBase.h"

#include "Porting/FileUrl.h"
#include "Porting/IOSResource.h"
#include "bm-transfers/Buffers/ITransferBufferManager.h"
#include "bm-transfers/Channels/CUploadChannel.h"
#include "bm-transfers/Engine/CBufferManagerFactory.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Foundation/CSingleton.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Rest/CRestApiFileDetailsFetch.h"
#include "bm-transfers/Store/CChannelsDbInfo.h"
#include "bm-transfers/Store/CDatabase.h"
#include "bm-transfers/Store/CDatabaseDumpAnalyzer.h"
#include "bm-transfers/Store/CFilesDbInfo.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/URI.h>

#include <algorithm>
#include <exception>

#define UF_LOG_ERROR(expr) BM_LOG_ERROR(logPrefix() << expr)
#define UF_LOG_WARNING(expr) BM_LOG_WARNING(logPrefix() << expr)
#define UF_LOG_INFO(expr) BM_LOG_INFO(logPrefix() << expr)

namespace bm_transfers
{

namespace
{

using FS = CTransferManagerBase;

std::string exceptionText(const std::exception& e)
{
    const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
    return poco ? poco->displayText() : std::string(e.what());
}

} // namespace

// What outlives a file for the reports it handed to the executor: the order lock of its reports, its
// group while it has one, and the file itself while it is attached (with a count of the tasks using it,
// which detach waits for).
namespace
{
// The link whose report this thread is delivering, if any: a group destroyed from inside a report
// must not wait for that report itself.
thread_local const void* t_deliveringLink = nullptr;
} // namespace

struct CUploadFileBase::CGroupLink
{
    Poco::FastMutex reportMutex;
    Poco::FastMutex groupMutex;
    Poco::Condition usersDone;
    CUploadGroup* group = nullptr;
    CUploadFileBase* file = nullptr;
    // Executor tasks inside the file; uninitialize waits for them.
    int fileUsers = 0;
    // Channel event handlers inside the file; the destructor waits for them.
    int handlerUsers = 0;
    // Reports inside the group; the group's destructor waits for them.
    int groupUsers = 0;
    std::string uid;

    CUploadGroup* getGroup()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        return group;
    }
    CUploadFileBase* acquireFile()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        if (file)
            ++fileUsers;
        return file;
    }
    void releaseFile()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        --fileUsers;
        usersDone.broadcast();
    }
    CUploadFileBase* acquireForHandler()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        if (file)
            ++handlerUsers;
        return file;
    }
    void releaseForHandler()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        --handlerUsers;
        usersDone.broadcast();
    }
    // From now on nothing reaches the group or the file; waits for tasks that are using the file (they
    // take neither the group's nor the file's lock while they wait for anything). A channel handler
    // already inside the file is not waited for here: it may be waiting for the group's lock, which
    // the caller may hold.
    void detach()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        group = nullptr;
        file = nullptr;
        while (fileUsers > 0)
            usersDone.wait(groupMutex);
    }
    // For the file's destructor: waits until no channel handler is inside the file.
    void awaitHandlers()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        while (handlerUsers > 0)
            usersDone.wait(groupMutex);
    }
    // For the group's destructor, after detach: waits until no report is inside the group.
    void awaitDeliveries()
    {
        Poco::FastMutex::ScopedLock lock(groupMutex);
        const int own = t_deliveringLink == this ? 1 : 0;
        while (groupUsers > own)
            usersDone.wait(groupMutex);
    }
    // The caller holds reportMutex.
    void deliver(CTransferManagerBase::FileState& state, long long delta, bool cancelOnError)
    {
        CUploadGroup* target = nullptr;
        std::string id;
        {
            Poco::FastMutex::ScopedLock lock(groupMutex);
            target = group;
            if (!target)
                return;
            ++groupUsers;
            id = uid;
        }
        struct Leave
        {
            CGroupLink& link;
            const void* outer;
            ~Leave()
            {
                t_deliveringLink = outer;
                Poco::FastMutex::ScopedLock lock(link.groupMutex);
                --link.groupUsers;
                link.usersDone.broadcast();
            }
        } leave{*this, t_deliveringLink};
        t_deliveringLink = this;
        target->onUploadProgress(id, delta, state, cancelOnError);
    }
};

namespace
{

// A report run on the executor: either a state made already (deliver only), or the file's completion
// on the service followed by its report. The object is its own parameter block, so the executor's entry
// owns it and frees it when the entry goes, run or not.
class CAsyncReportTask : public CTrasfersAsyncTasksExecutor::IAsyncTask,
                         public CTrasfersAsyncTasksExecutor::IAsyncTaskParams
{
public:
    CAsyncReportTask(std::shared_ptr<CUploadFileBase::CGroupLink> link, const CTransferManagerBase::FileState* state,
                     bool cancelOnError, std::function<bool(CTransferManagerBase::FileState&)> completion)
        : m_link(std::move(link)), m_cancelOnError(cancelOnError), m_completion(std::move(completion))
    {
        if (state)
            m_state = *state;
    }

    dt_error exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder&) override
    {
        Poco::FastMutex::ScopedLock order(m_link->reportMutex);
        if (m_completion)
        {
            if (!m_link->acquireFile())
                return DT_ERR_CANCELED;
            bool report = false;
            try
            {
                report = m_completion(m_state);
            }
            catch (const std::exception& e)
            {
                BM_LOG_ERROR("Exception caught in function: "
                             << "completeFile"
                             << ". Exception: " << e.what());
            }
            m_link->releaseFile();
            if (!report)
                return DT_SUCCESS;
        }
        m_link->deliver(m_state, 0, m_cancelOnError);
        return DT_SUCCESS;
    }

private:
    std::shared_ptr<CUploadFileBase::CGroupLink> m_link;
    CTransferManagerBase::FileState m_state;
    bool m_cancelOnError;
    std::function<bool(CTransferManagerBase::FileState&)> m_completion;
};

void postReport(const std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, CAsyncReportTask* task)
{
    if (!executor)
    {
        delete task;
        BM_LOG_ERROR("No task executor for an upload file's report");
        return;
    }
    executor->enqueue(task, task, std::function<void(dt_error)>(), false);
}

// A channel event's subscription that reaches the file through its link, and only while the file is
// attached. It is never unsubscribed: a channel may outlive its file, and unsubscribing would wait for
// a handler under the event's lock, which handlers reporting into the group must never be waited for.
template <class TArgs> class CLinkDelegate : public Poco::AbstractDelegate<TArgs>
{
public:
    using Handler = void (CUploadFileBase::*)(const void*, TArgs&);

    CLinkDelegate(std::shared_ptr<CUploadFileBase::CGroupLink> link, Handler handler)
        : m_link(std::move(link)), m_handler(handler)
    {}

    bool notify(const void* sender, TArgs& arguments) override
    {
        CUploadFileBase* file = m_link->acquireForHandler();
        if (!file)
            return false;
        try
        {
            (file->*m_handler)(sender, arguments);
        }
        catch (...)
        {
            m_link->releaseForHandler();
            throw;
        }
        m_link->releaseForHandler();
        return true;
    }
    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* same = dynamic_cast<const CLinkDelegate*>(other.unwrap());
        return same && same->m_link == m_link && same->m_handler == m_handler;
    }
    Poco::AbstractDelegate<TArgs>* clone() const override { return new CLinkDelegate(*this); }
    void disable() override {}

private:
    std::shared_ptr<CUploadFileBase::CGroupLink> m_link;
    Handler m_handler;
};

} // namespace

CUploadFileBase::CUploadFileBase(CUploadManager::FileDesc& desc, CUploadGroup* group,
                                 std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor, std::uint64_t bufferSize)
    : m_link(std::make_shared<CGroupLink>()), m_fileDesc(desc), m_executor(executor)
{
    m_link->group = group;
    m_link->file = this;
    m_link->uid = desc.uid;
    if (CDatabase* db = CDatabase::getInstance())
        m_filesDbInfo = db->getFilesInfo();
    // The prefix names the file's bucket, group and id; the file's own lines use channel index -1.
    if (group)
    {
        std::string bucketId;
        group->getBucketId(bucketId);
        m_logger.configure(bucketId, static_cast<std::uint32_t>(group->getId()), desc.uid, -1);
    }
    m_logPrefix = m_logger.getMessagePrefix();
    m_bufferManager = CBufferManagerFactory::createBufferManager(bufferSize);
    if (m_bufferManager.isNull())
        UF_LOG_ERROR("Failed to create buffer manager");
}

CUploadFileBase::~CUploadFileBase()
{
    try
    {
        if (m_executor)
            m_executor->dequeue(this);
        uninitialize();
        // A channel handler that was inside the file when it detached finishes before the file goes.
        m_link->awaitHandlers();
    }
    catch (const std::exception& e)
    {
        UF_LOG_ERROR("Exception caught in destructor of CUploadFileBase: " << exceptionText(e));
    }
}

void CUploadFileBase::getUid(std::string& uid)
{
    uid = m_fileDesc.uid;
}

void CUploadFileBase::getBucketUid(std::string& bucketUid)
{
    if (CUploadGroup* group = m_link->getGroup())
        group->getBucketId(bucketUid);
}

int CUploadFileBase::getGroupId()
{
    CUploadGroup* group = m_link->getGroup();
    return group ? group->getId() : -1;
}

bool CUploadFileBase::hasGroup()
{
    return m_link->getGroup() != nullptr;
}

void CUploadFileBase::bucketCredentials(std::string& bucketId, std::string& token)
{
    if (CUploadGroup* group = m_link->getGroup())
    {
        group->getBucketId(bucketId);
        group->getBucketToken(token);
    }
}

void CUploadFileBase::getChannelsToTransfer(std::list<Poco::SharedPtr<ITransferChannel>>& channels)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    m_channels.getAllWithState(channels, ITransferChannel::STATE_RUNNING);
}

void CUploadFileBase::getChannelVector(std::list<Poco::SharedPtr<ITransferChannel>>& channels)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    m_channels.getAll(channels);
}

CUploadGroup* CUploadFileBase::getParentGroup()
{
    return m_link->getGroup();
}

std::uint64_t CUploadFileBase::getFileSize()
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    return m_fileSize;
}

void CUploadFileBase::getOriginalFileDesc(CUploadManager::FileDesc& desc)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    desc = m_fileDesc;
}

void CUploadFileBase::onAfterCreated(bool restored)
{
    if (!restored)
        queuePreparation();
}

void CUploadFileBase::queuePreparation()
{
    if (!m_executor)
    {
        UF_LOG_ERROR("No task executor: the file cannot be prepared");
        return;
    }
    std::uint64_t generation = 0;
    {
        Poco::FastMutex::ScopedLock lock(m_prepMutex);
        generation = ++m_prepGeneration;
        m_prepQueued = true;
        m_prepEnded = false;
        m_prepDropped = false;
        m_prepCondition.broadcast();
    }
    // The executor drops a copy still waiting (its callback never runs) or waits for a running one; the
    // generation tells this run's end from an earlier one's.
    Poco::SharedPtr<TaskEndNotification> end = m_executor->enqueue(
        this, nullptr,
        [this, generation](dt_error result) {
            Poco::FastMutex::ScopedLock lock(m_prepMutex);
            if (generation != m_prepGeneration)
                return;
            m_prepEnded = true;
            m_prepResult = result;
            m_prepCondition.broadcast();
        },
        false);
    Poco::FastMutex::ScopedLock lock(m_prepMutex);
    if (generation == m_prepGeneration)
        m_execTaskEnd = end;
}

void CUploadFileBase::dropPreparation()
{
    if (m_executor)
        m_executor->dequeue(this);
    Poco::FastMutex::ScopedLock lock(m_prepMutex);
    if (!m_prepEnded)
        m_prepDropped = true;
    m_prepCondition.broadcast();
}

dt_error CUploadFileBase::waitForPreparation()
{
    Poco::FastMutex::ScopedLock lock(m_prepMutex);
    for (;;)
    {
        if (m_detached || isCancelled())
            return DT_ERR_CANCELED;
        if (!m_prepQueued || m_prepDropped)
            return DT_ERR_CANCELED;
        if (m_prepEnded)
            return m_prepResult;
        // Every change of the task's state (end, replacement, drop, cancel, detach) broadcasts.
        m_prepCondition.wait(m_prepMutex);
    }
}

void CUploadFileBase::preCancelNoLock()
{
    CTransferFileBase::preCancelNoLock();
    // A channel waiting for upload details stops waiting.
    Poco::FastMutex::ScopedLock lock(m_prepMutex);
    m_prepCondition.broadcast();
}

dt_error CUploadFileBase::exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder&)
{
    try
    {
        if (isCancelled())
            return DT_ERR_CANCELED;
        bool convert = false;
        {
            Poco::FastMutex::ScopedLock lock(m_fileMutex);
            convert = m_filePath.empty();
        }
        if (convert)
            convertFileDescUrlToPath();

        CRestApiFileDetailsFetch::RequestDetails request;
        {
            Poco::FastMutex::ScopedLock lock(m_fileMutex);
            request.fileId = m_fileDesc.uid;
            request.size = m_fileSize;
        }
        bucketCredentials(request.bucketId, request.bucketToken);
        CRestApiFileDetailsFetch::Response response;
        const dt_error result = sendRestRequest<CRestApiFileDetailsFetch>(request, response);
        if (result == DT_SUCCESS)
        {
            transfer_defs::FileUploadDetails details;
            details.url = std::move(response.uploadUrl);
            details.headers = std::move(response.headers);
            details.expires = response.expires;
            onFileDetails(std::move(details));
            return DT_SUCCESS;
        }
        UF_LOG_ERROR("Error calling REST API when fetching file details!");
        if (result == DT_ERR_HTTP_REFUSED && response.fileStatusException)
        {
            UF_LOG_INFO("File status exception detected, file be removed from the queue and DB");
            CUploadManager::FileDesc desc;
            {
                Poco::FastMutex::ScopedLock lock(m_fileMutex);
                m_bDiscardAllEvents = true;
                desc = m_fileDesc;
            }
            // Posts a request to the engine; takes no lock of the group.
            if (CUploadGroup* group = m_link->getGroup())
                group->onFileNoLongerInQueue(desc);
            return DT_ERR_FILE_NOT_ACCEPTED;
        }
        return result;
    }
    catch (const std::exception& e)
    {
        UF_LOG_ERROR("Exception caught in function: "
                     << "exec"
                     << ". Exception: " << exceptionText(e));
    }
    return DT_ERR_FAILED;
}

void CUploadFileBase::convertFileDescUrlToPath()
{
    std::string url;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        url = m_fileDesc.fileURL;
    }
    Poco::URI uri(url);
    IOSResource* previous = nullptr;
    IOSResource* resource = nullptr;
    if (uri.getScheme() == "bookmark")
    {
        UF_LOG_INFO("Resolving bookmark: " << url);
        resource = IOSResource::create(url);
        if (resource)
        {
            resource->acquire();
            resource->getUrl(url);
            UF_LOG_INFO("Bookmark resolved to: " << url);
        }
    }
    std::string path;
    FileUrlToFilePath(url, path);
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (resource)
        {
            previous = m_osResource;
            m_osResource = resource;
            m_fileDesc.fileURL = url;
        }
        m_filePath = path;
    }
    if (previous)
    {
        previous->release();
        delete previous;
    }
}

namespace
{

// Whether the parts lie end to end from the file's first byte to its last.
bool partsCoverFile(std::vector<CChannelsDbInfo::ChannelInfo> parts, std::uint64_t fileSize)
{
    std::sort(parts.begin(), parts.end(),
              [](const CChannelsDbInfo::ChannelInfo& a, const CChannelsDbInfo::ChannelInfo& b) {
                  return a.localOffset < b.localOffset;
              });
    std::uint64_t next = 0;
    for (const CChannelsDbInfo::ChannelInfo& part : parts)
    {
        if (part.localOffset != next)
            return false;
        next += part.bytesToUpload;
    }
    return next == fileSize;
}

} // namespace

void CUploadFileBase::initFromDb(std::string& uploadId, bool, bool fileCompleted)
{
    std::vector<CChannelsDbInfo::ChannelInfo> stored;
    std::string uid = m_fileDesc.uid;
    if (CDatabaseDumpAnalyzer* analyzer = CSingleton<CDatabaseDumpAnalyzer>::getInstance())
        analyzer->getChannelsForUploadFile(uid, stored);
    UF_LOG_INFO("Extracted from DB " << stored.size() << " upload channels for file with id " << uid);
    // The rows of a file's parts are written one by one: when the process ended half-way through, the
    // parts stored do not cover the file, and finishing with them would announce a file of another
    // size. The file is then prepared anew, as one whose parts were never stored.
    // Parts stored without the service's upload id (a process ended before it was written) cannot be
    // completed either: the file is prepared anew the same way.
    const std::uint64_t storedSize = m_fileDesc.fileSize;
    const bool uncovered = !stored.empty() && storedSize != 0 && storedSize != transfer_defs::UNKNOWN_FILE_SIZE &&
                           !partsCoverFile(stored, storedSize);
    const bool withoutUploadId = !stored.empty() && partsNeedUploadId() && uploadId.empty();
    if (uncovered || withoutUploadId)
    {
        if (uncovered)
            UF_LOG_WARNING("The " << stored.size() << " stored parts of file with id " << uid
                                  << " do not cover the file; it is prepared again");
        else
            UF_LOG_WARNING("The " << stored.size() << " stored parts of file with id " << uid
                                  << " have no upload id; it is prepared again");
        stored.clear();
        if (CDatabase* database = CDatabase::getInstance())
        {
            Poco::SharedPtr<CChannelsDbInfo> table = database->getChannelsInfo();
            if (table)
                table->remove(uid);
        }
    }
    try
    {
        convertFileDescUrlToPath();
    }
    catch (const std::exception& e)
    {
        UF_LOG_ERROR("Exception caught when accessing the file: " << exceptionText(e));
    }

    std::uint64_t size = 0;
    std::uint64_t done = 0;
    std::uint32_t number = 0;
    for (CChannelsDbInfo::ChannelInfo& part : stored)
    {
        Poco::SharedPtr<ITransferChannel> channel =
            createChannel(part.url, part.localOffset, part.bytesToUpload, part.headers, number++, false);
        if (part.state == ITransferChannel::STATE_COMPLETED && !channel.isNull())
        {
            done += part.bytesToUpload;
            Poco::FastMutex::ScopedLock lock(m_fileMutex);
            m_channels.setState(channel.get(), ITransferChannel::STATE_COMPLETED);
        }
        size += part.bytesToUpload;
    }

    std::string path;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        path = m_filePath;
    }
    if (stored.empty())
    {
        try
        {
            size = Poco::File(path).getSize();
        }
        catch (const std::exception& e)
        {
            UF_LOG_ERROR("Exception caught when accessing the file: " << exceptionText(e));
            size = transfer_defs::UNKNOWN_FILE_SIZE;
        }
    }

    bool completed = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        m_bytesTransferred = done;
        m_fileSize = size;
        if (!stored.empty() && allChannelsCompletedNoLock())
        {
            m_bDiscardAllEvents = true;
            m_bCompleted = fileCompleted;
        }
        m_bPrepareRequired = true;
        m_uploadId = uploadId;
        m_fileDesc.fileSize = m_fileSize;
        completed = m_bCompleted;
    }
    if (done != 0)
        m_progressTracker.AddData(static_cast<std::int64_t>(done));
    if (!completed)
        queuePreparation();
}

bool CUploadFileBase::allChannelsCompletedNoLock()
{
    return m_channels.getCountOfChannelsWithState(ITransferChannel::STATE_COMPLETED) ==
           static_cast<int>(m_channels.size());
}

dt_error CUploadFileBase::prepareForUpload()
{
    bool completeNow = false;
    bool prepared = false;
    bool noChannels = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (!m_channels.empty() && allChannelsCompletedNoLock() && !m_bCompleted)
            completeNow = true;
        else if (!m_bPrepareRequired)
            prepared = true;
        else
            noChannels = m_channels.empty();
    }
    if (completeNow)
    {
        // Every part went up before, but the service was not told: the engine thread (which may hold
        // the group's lock) does not wait for that call.
        completeFileAsync();
        return DT_SUCCESS;
    }
    if (prepared)
    {
        {
            Poco::FastMutex::ScopedLock lock(m_fileMutex);
            allocMemoryPoolNoLock();
        }
        return onBeforeUploadRestart();
    }
    if (noChannels)
        return initialize(false);
    const dt_error result = initializeNoDb();
    if (result != DT_SUCCESS)
        return result;
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    m_bPrepareRequired = false;
    return DT_SUCCESS;
}

bool CUploadFileBase::isPrepareForUploadRequired()
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    return m_bPrepareRequired || m_bufferManager.isNull() || !m_bufferManager->isAllocated();
}

dt_error CUploadFileBase::initialize(bool)
{
    return initializeNoDb();
}

dt_error CUploadFileBase::initializeNoDb()
{
    // The engine may come to the file before its preparation task has run (a busy executor): the
    // local path is then made here, or every check below would be of no file at all.
    bool convert = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        convert = m_filePath.empty();
    }
    if (convert)
    {
        try
        {
            convertFileDescUrlToPath();
        }
        catch (const std::exception& e)
        {
            UF_LOG_ERROR("Exception caught when accessing the file: " << exceptionText(e));
            return DT_ERR_LOCAL_FILE;
        }
    }
    std::string path;
    std::uint64_t queuedModified = 0;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        m_bDiscardAllEvents = false;
        path = m_filePath;
        m_fileSize = m_fileDesc.fileSize;
        queuedModified = m_fileDesc.lastModified;
    }
    UF_LOG_INFO("Initializing upload of a file with id " << m_fileDesc.uid << ". File path: " << path);
    std::uint64_t modified = 0;
    try
    {
        if (path.empty())
            throw Poco::FileNotFoundException("the file URL gave no local path");
        modified = static_cast<std::uint64_t>(Poco::File(path).getLastModified().epochMicroseconds());
    }
    catch (const std::exception& e)
    {
        UF_LOG_ERROR("Exception caught when accessing the file: " << exceptionText(e));
        return DT_ERR_LOCAL_FILE;
    }
    if (modified != queuedModified)
    {
        UF_LOG_ERROR("Upload File: Size of the file has changed since the first time it has been added to the group!");
        return DT_ERR_FILE_CHANGED;
    }
    bool subscribe = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        m_lastModified = modified;
        subscribe = !m_watchSubscribed;
        m_watchSubscribed = true;
    }
    // Subscribed once, however often the file is prepared: one change gives one report.
    if (subscribe)
        m_fileWatcher.changeEvent += Poco::delegate(this, &CUploadFileBase::fileChangeDetected);
    m_fileWatcher.startWatching(path);
    std::uint64_t total = 0;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        allocMemoryPoolNoLock();
        total = m_fileSize;
    }
    m_progressTracker.Start(total);
    return DT_SUCCESS;
}

void CUploadFileBase::allocMemoryPoolNoLock()
{
    // A missing manager fails here with Poco's null-pointer exception, which the caller's loop logs.
    if (!m_bufferManager->isAllocated())
        m_bufferManager->allocateMemoryPool(m_fileSize);
}

void CUploadFileBase::releaseMemoryPoolNoLock()
{
    if (!m_bufferManager.isNull())
        m_bufferManager->deallocateMemoryPool();
}

Poco::SharedPtr<ITransferChannel> CUploadFileBase::createChannel(const std::string& url, std::uint64_t offset,
                                                                 std::uint64_t size, const Headers& headers,
                                                                 std::uint32_t partNumber, bool store)
{
    CTransferChannelBase::PartFileSpec spec;
    Poco::SharedPtr<ITransferBufferManager> buffers;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        spec.filePath = m_filePath;
        buffers = m_bufferManager;
    }
    spec.offset = offset;
    spec.size = size;
    // Built without the file mutex: the channel asks the file for its bucket and group while it is built.
    CUploadChannel* raw =
        new (std::nothrow) CUploadChannel(std::string(url), spec, Headers(headers), this, partNumber, buffers, store);
    if (!raw)
        return Poco::SharedPtr<ITransferChannel>();
    Poco::SharedPtr<ITransferChannel> channel(static_cast<ITransferChannel*>(raw));
    channel->progressEvent += CLinkDelegate<const long long>(m_link, &CUploadFileBase::onProgressEvent);
    channel->stateEvent +=
        CLinkDelegate<const ITransferChannel::StateEventData>(m_link, &CUploadFileBase::onChannelStateChanged);
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    m_channels.add(channel, ITransferChannel::STATE_RUNNING);
    return channel;
}

void CUploadFileBase::deliver(CTransferManagerBase::FileState& state, long long delta, bool cancelOnError)
{
    m_link->deliver(state, delta, cancelOnError);
}

void CUploadFileBase::onProgress(const long long& bytes)
{
    std::shared_ptr<CGroupLink> link = m_link;
    Poco::FastMutex::ScopedLock order(link->reportMutex);
    CTransferManagerBase::FileState state;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (m_detached)
            return;
        if (bytes < 0 && static_cast<std::uint64_t>(-bytes) > m_bytesTransferred)
            m_bytesTransferred = 0;
        else
            m_bytesTransferred += static_cast<std::uint64_t>(bytes);
        m_progressTracker.AddData(bytes);
        if (m_bDiscardAllEvents)
        {
            UF_LOG_WARNING("Discarding progress event");
            return;
        }
        getFileStateInternal(state);
        if (!m_bufferManager.isNull())
            m_bufferManager->updateTransferSpeed(state.bytesTransferredPerSecond);
    }
    link->deliver(state, bytes, false);
}

void CUploadFileBase::onChannelStateChanged(const void* sender, const ITransferChannel::StateEventData& data)
{
    std::shared_ptr<CGroupLink> link = m_link;
    Poco::FastMutex::ScopedLock order(link->reportMutex);
    CTransferManagerBase::FileState state;
    bool report = false;
    bool cancel = false;
    bool complete = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (m_detached)
            return;
        if (m_bDiscardAllEvents)
        {
            UF_LOG_WARNING("Upload file: Discarding state event from channel since m_bDiscardAllEvents is set. State: "
                           << data.state);
            return;
        }
        getFileStateInternal(state);
        state.errorType = data.errorType;
        switch (data.state)
        {
        case ITransferChannel::STATE_ERROR:
            UF_LOG_INFO("One of the channels has signaled an error, putting a file into errored state!");
            onError();
            state.status = FS::FILE_STATUS_ERRORED;
            report = true;
            releaseMemoryPoolNoLock();
            m_bDiscardAllEvents = true;
            break;
        case ITransferChannel::STATE_CANCELED:
            if (!m_bCancelHandled)
            {
                UF_LOG_INFO("One of the channels has signaled that it has moved to canceled state!");
                m_bCancelHandled = true;
                cancel = true;
            }
            break;
        case ITransferChannel::STATE_COMPLETED: {
            auto* channel = static_cast<ITransferChannel*>(const_cast<void*>(sender));
            m_channels.setState(channel, ITransferChannel::STATE_COMPLETED);
            const int done = m_channels.getCountOfChannelsWithState(ITransferChannel::STATE_COMPLETED);
            UF_LOG_INFO("One of the channels has successfully completed upload!");
            UF_LOG_INFO("Channels completed: " << done << " out of " << m_channels.size());
            if (allChannelsCompletedNoLock() && !m_bCompleted && !m_bCompletionPending)
            {
                releaseMemoryPoolNoLock();
                m_bCompletionPending = true;
                complete = true;
            }
            break;
        }
        default:
            break;
        }
    }
    if (report)
        link->deliver(state, 0, false);
    // The service is told without the file mutex; the group hears of it after.
    if (cancel)
        onCancel();
    if (complete)
        completeFileNow();
}

void CUploadFileBase::completeFileNow()
{
    CTransferManagerBase::FileState state;
    const bool ok = onComplete();
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        m_bCompletionPending = false;
        getFileStateInternal(state);
        if (ok)
        {
            m_bCompleted = true;
            state.status = FS::FILE_STATUS_COMPLETED;
        }
        else
        {
            state.status = FS::FILE_STATUS_ERRORED;
            state.errorType = transfer_defs::FILE_ERROR_SERVICE_REJECTED;
        }
        m_bDiscardAllEvents = true;
    }
    if (ok && m_filesDbInfo)
        m_filesDbInfo->setCompleted(m_fileDesc.uid, true);
    deliver(state, 0, false);
}

void CUploadFileBase::completeFileAsync()
{
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (m_bCompleted || m_bCompletionPending || m_detached)
            return;
        m_bCompletionPending = true;
    }
    CUploadFileBase* self = this;
    auto completion = [self](CTransferManagerBase::FileState& state) {
        // The task holds the report order lock and keeps the file attached while this runs.
        const bool ok = self->onComplete();
        {
            Poco::FastMutex::ScopedLock lock(self->m_fileMutex);
            self->m_bCompletionPending = false;
            self->getFileStateInternal(state);
            if (ok)
            {
                self->m_bCompleted = true;
                state.status = FS::FILE_STATUS_COMPLETED;
            }
            else
            {
                state.status = FS::FILE_STATUS_ERRORED;
                state.errorType = transfer_defs::FILE_ERROR_SERVICE_REJECTED;
            }
            self->m_bDiscardAllEvents = true;
        }
        if (ok && self->m_filesDbInfo)
            self->m_filesDbInfo->setCompleted(self->m_fileDesc.uid, true);
        return true;
    };
    postReport(m_executor, new CAsyncReportTask(m_link, nullptr, false, completion));
}

void CUploadFileBase::fileChangeDetected(const void*, files_watch::FileSystemEvent&)
{
    CTransferManagerBase::FileState state;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (m_bDiscardAllEvents || m_detached)
            return;
        UF_LOG_WARNING("Change detected in file");
        getFileStateInternal(state);
        state.status = FS::FILE_STATUS_ERRORED;
        state.errorType = transfer_defs::FILE_ERROR_FILE_CHANGED;
        m_bDiscardAllEvents = true;
        releaseMemoryPoolNoLock();
        onChange();
    }
    // The watcher's thread never waits for the group: whoever holds the group's lock may be stopping
    // this watcher and waiting for this event to end.
    postReport(m_executor, new CAsyncReportTask(m_link, &state, true, nullptr));
}

void CUploadFileBase::resetErrorState()
{
    bool complete = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        UF_LOG_INFO("Upload file: resetting errored flag");
        if (m_bDiscardAllEvents)
        {
            if (allChannelsCompletedNoLock())
                complete = true;
            else
                m_bDiscardAllEvents = false;
        }
    }
    if (complete)
        completeFileAsync();
}

void CUploadFileBase::getFileStateInternal(CTransferManagerBase::FileState& state)
{
    state.bytesTransferred = m_bytesTransferred;
    state.bytesTotal = m_fileSize;
    state.bytesTransferredPerSecond = static_cast<std::uint32_t>(m_progressTracker.GetLastTransferSpeed());
    state.percentTransferred =
        m_fileSize == 0
            ? 100.0f
            : static_cast<float>(static_cast<double>(m_bytesTransferred) * 100.0 / static_cast<double>(m_fileSize));
    state.estimatedEta = m_progressTracker.GetEtaRemainingMs();
    const bool partsDone = (!m_channels.empty() || m_fileSize == 0) && allChannelsCompletedNoLock();
    state.status = partsDone && m_bCompleted ? FS::FILE_STATUS_COMPLETED : FS::FILE_STATUS_TRANSFERRING;
    state.errorType = transfer_defs::FILE_ERROR_NONE;
}

void CUploadFileBase::getFileState(CTransferManagerBase::FileState& state)
{
    Poco::FastMutex::ScopedLock lock(m_fileMutex);
    getFileStateInternal(state);
}

dt_error CUploadFileBase::removeFromDb()
{
    std::string uid = m_fileDesc.uid;
    if (uid.empty())
        return DT_SUCCESS;
    if (CDatabase* db = CDatabase::getInstance())
    {
        Poco::SharedPtr<CChannelsDbInfo> channels = db->getChannelsInfo();
        if (channels)
            channels->remove(uid);
    }
    if (m_filesDbInfo)
        m_filesDbInfo->remove(uid);
    return DT_SUCCESS;
}

dt_error CUploadFileBase::refreshUploadDetails(std::string&, Headers&, std::vector<unsigned char>&)
{
    return DT_ERR_FAILED;
}

void CUploadFileBase::awaitGroupReports()
{
    m_link->awaitDeliveries();
}

void CUploadFileBase::uninitialize()
{
    // The watcher first, without the file mutex: stopping it waits for an event being raised, and the
    // event takes the file mutex.
    m_fileWatcher.stopWatching();
    bool unsubscribeWatcher = false;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        unsubscribeWatcher = m_watchSubscribed;
        m_watchSubscribed = false;
    }
    if (unsubscribeWatcher)
        m_fileWatcher.changeEvent -= Poco::delegate(this, &CUploadFileBase::fileChangeDetected);
    // No report reaches the group from here on; a completion using the file is waited for (it takes
    // neither the group's lock nor waits for anything that does).
    m_link->detach();

    IOSResource* resource = nullptr;
    std::list<Poco::SharedPtr<ITransferChannel>> channels;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        resource = m_osResource;
        m_osResource = nullptr;
        m_detached = true;
        preCancelNoLock();
        m_channels.getAll(channels);
        m_channels.clear();
        releaseMemoryPoolNoLock();
    }
    {
        Poco::FastMutex::ScopedLock lock(m_prepMutex);
        m_prepCondition.broadcast();
    }
    if (resource)
    {
        resource->release();
        delete resource;
    }
    // The channels forget the file; their events no longer reach it (the link is detached).
    for (Poco::SharedPtr<ITransferChannel>& channel : channels)
        channel->setParent(nullptr);
}

void CUploadFileBase::onProgressEvent(const void*, const long long& bytes)
{
    onProgress(bytes);
}

bool CUploadFileBase::onComplete()
{
    return true;
}

void CUploadFileBase::onCancel() {}

void CUploadFileBase::onError() {}

void CUploadFileBase::onChange() {}

dt_error CUploadFileBase::onBeforeUploadRestart()
{
    return DT_SUCCESS;
}

void CUploadFileBase::onFileDetails(transfer_defs::FileUploadDetails&&) {}

} // namespace bm_transfers
