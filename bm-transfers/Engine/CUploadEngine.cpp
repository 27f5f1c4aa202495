/*
 * Runs uploads on one worker thread that is fed by a request queue. The request methods, called by
 * the groups, only pack their arguments into a payload and post it; handleRequest later unpacks it
 * on the worker's side and does the work, mostly through the base class. A payload has to be
 * posted as exactly the type its handler casts to, since a mismatch makes the cast null and the
 * request is silently skipped. Groups and files can change between posting and handling, so
 * handlers look a group up again before using it. Channel changes made through the NoLock helpers
 * happen under m_mutex.
 */
#include "bm-transfers/Engine/CUploadEngine.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Groups/CGroupManager.h"
#include "bm-transfers/Groups/CUploadGroup.h"
#include "bm-transfers/Uploads/IUploadFile.h"

#include <exception>

namespace bm_transfers
{

using Queue = CTransferEngineRequestQueue;

CUploadEngine::CUploadEngine(CGroupManager& manager, unsigned maxConcurrent, unsigned maxRetries,
                             std::uint64_t maxSpeed)
    : CTransferEngineBase(manager, maxConcurrent, maxRetries, maxSpeed), m_uploadGroups(manager)
{}

// The worker executes this object's run and its overrides, so it has to end here, while the upload
// part of the object still exists. In the base destructor the overrides could no longer be
// reached.
CUploadEngine::~CUploadEngine()
{
    if (isInitialized())
        uninit();
}

void CUploadEngine::init()
{
    BM_LOG_INFO("Initializing upload engine. Worker thread running: " << (isInitialized() ? 1 : 0));
    startWorker(*this);
}

void CUploadEngine::uninit()
{
    BM_LOG_INFO("Uninitializing upload engine");
    try
    {
        // A standard exception is logged and goes no further, because uninit also runs from the
        // destructor, where an escaping exception would terminate the program.
        stopWorker();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Unable to join thread in "
                     << "uninit"
                     << ". Exception: " << e.what());
    }
}

void CUploadEngine::setMaxUploadSpeed(std::uint64_t bytesPerSecond)
{
    setMaxSpeed(bytesPerSecond);
}

void CUploadEngine::run()
{
    runWorker("Starting worker thread in upload engine",
              "Uncaught exception in upload engine: ", "Exiting worker thread in upload engine");
}

// --- requests posted by the groups -------------------------------------------------------------------

void CUploadEngine::requestUploadCancel(std::list<Poco::SharedPtr<IUploadFile>>& files)
{
    // The payload gets a FileList of its own, so the worker does not depend on the caller's list,
    // which may have changed or gone by the time the request is handled.
    post(Queue::REQUEST_FILES_CANCEL, FileList(files));
}

void CUploadEngine::requestUploadPause(std::list<Poco::SharedPtr<IUploadFile>>& files)
{
    post(Queue::REQUEST_FILES_PAUSE, FileList(files));
}

void CUploadEngine::requestUploadResume(std::list<Poco::SharedPtr<IUploadFile>>& files)
{
    post(Queue::REQUEST_FILES_RESUME, FileList(files));
}

void CUploadEngine::requestFileDequeue(int groupId, CUploadManager::FileDesc& file)
{
    FileDequeuInfo info;
    // The group travels as an id, not as a pointer; handleFileDequeue resolves it and drops the
    // request if the group has gone meanwhile.
    info.groupId = groupId;
    info.file = file;
    post(Queue::REQUEST_FILE_DEQUEUE, info);
}

void CUploadEngine::requestFileAddPaused(Poco::SharedPtr<IUploadFile>& file)
{
    post(Queue::REQUEST_FILE_ADD_PAUSED, file);
}

void CUploadEngine::requestGroupRemove(CUploadGroup* group)
{
    post(Queue::REQUEST_GROUP_REMOVE, group);
}

void CUploadEngine::requestGroupMark(CUploadGroup* group)
{
    post(Queue::REQUEST_GROUP_MARK, group);
}

void CUploadEngine::requestFilesInitialize(CUploadGroup* group, std::vector<CUploadManager::FileDesc>& files)
{
    FileInitInfo info;
    info.group = group;
    info.files = files;
    post(Queue::REQUEST_FILES_INITIALIZE, info);
}

void CUploadEngine::filesAddedToGroup(CUploadGroup*)
{
    // The group is not passed on: the worker just runs a general initiateTransfers, the same step
    // that follows a cancel, pause or resume.
    post(Queue::REQUEST_INITIATE_TRANSFERS);
}

// --- the worker's side ----------------------------------------------------------------------------------

bool CUploadEngine::handleRequest(RequestType type, Poco::Any& payload)
{
    // Only the stop request can answer true, with whatever stopAllActive returns; every other
    // request, known or not, answers false.
    switch (type)
    {
    case Queue::REQUEST_INITIATE_TRANSFERS:
        initiateTransfers();
        break;
    case Queue::REQUEST_CHANNEL_ADD:
        handleChannelAdd(payload);
        break;
    case Queue::REQUEST_FILES_CANCEL:
        handleFilesCancel(payload);
        break;
    case Queue::REQUEST_FILES_PAUSE:
        handlePauseRequest(payload);
        break;
    case Queue::REQUEST_CHANNEL_PAUSED:
        handleChannelPause(payload);
        break;
    case Queue::REQUEST_FILES_RESUME:
        handleResume(payload);
        break;
    case Queue::REQUEST_CHANNEL_COMPLETED:
        handleChannelComplete(payload);
        break;
    case Queue::REQUEST_CHANNEL_ERROR:
        handleError(payload);
        break;
    case Queue::REQUEST_FILE_ADD_PAUSED:
        handleFileAddPaused(payload);
        break;
    case Queue::REQUEST_STOP:
        return stopAllActive();
    case Queue::REQUEST_GROUP_MARK:
        handleGroupMark(payload);
        break;
    case Queue::REQUEST_GROUP_RESUME:
        handleGroupResume(payload);
        break;
    case Queue::REQUEST_FILE_DEQUEUE:
        handleFileDequeue(payload);
        break;
    default:
        // The finished-group notice and the initialize request change nothing here.
        break;
    }
    return false;
}

ITransferFile* CUploadEngine::getFileToTransferFromGroup(GroupPtr& group)
{
    // Null comes back both for a group that is not an upload group and when popFileForUpload
    // yields an empty pointer.
    CUploadGroup* upload = dynamic_cast<CUploadGroup*>(group.get());
    if (!upload)
        return nullptr;
    Poco::SharedPtr<IUploadFile> file = upload->popFileForUpload();
    return file.get();
}

void CUploadEngine::handleFilesCancel(Poco::Any& payload)
{
    FileList* files = Poco::AnyCast<FileList>(&payload);
    if (!files)
        return;
    for (Poco::SharedPtr<IUploadFile>& file : *files)
    {
        if (file.isNull())
            continue;
        // The list is fresh for each file, so cancelFile is never given channels collected for an
        // earlier one.
        ChannelList channels;
        file->getChannelVector(channels);
        cancelFile(file.get(), channels);
    }
    // Called once after the loop, so every file in the request is cancelled before anything new is
    // started; calling it per file could start a file that stands later in the same list.
    initiateTransfers();
}

void CUploadEngine::handlePauseRequest(Poco::Any& payload)
{
    FileList* files = Poco::AnyCast<FileList>(&payload);
    if (!files)
        return;
    for (Poco::SharedPtr<IUploadFile>& file : *files)
    {
        if (!file.isNull())
            pauseFile(file.get());
    }
    initiateTransfers();
}

void CUploadEngine::handleResume(Poco::Any& payload)
{
    FileList* files = Poco::AnyCast<FileList>(&payload);
    if (!files)
        return;
    {
        // One lock covers the whole list, as resumeFileNoLock expects it to be held. The inner
        // scope ends before initiateTransfers, which the handlers here call without m_mutex.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        for (Poco::SharedPtr<IUploadFile>& file : *files)
        {
            if (!file.isNull())
                resumeFileNoLock(file.get());
        }
    }
    initiateTransfers();
}

void CUploadEngine::handleFileAddPaused(Poco::Any& payload)
{
    Poco::SharedPtr<IUploadFile>* file = Poco::AnyCast<Poco::SharedPtr<IUploadFile>>(&payload);
    if (!file || file->isNull())
        return;
    // The channels are collected before m_mutex is taken, so the lock covers only adding them.
    // Unlike a resume, nothing is started afterwards.
    ChannelList channels;
    (*file)->getChannelVector(channels);
    Poco::FastMutex::ScopedLock lock(m_mutex);
    addChannelsPausedNoLock(channels);
}

void CUploadEngine::handleGroupMark(Poco::Any& payload)
{
    // The cast gives a pointer to the stored group pointer, hence two null checks: one for a
    // payload of another type, one for a null group.
    CUploadGroup* const* group = Poco::AnyCast<CUploadGroup*>(&payload);
    if (!group || !*group)
        return;
    // The stored pointer does not keep the group alive, so it is only compared with the manager's
    // list until that confirms the group; calling markQueue first could touch a destroyed object.
    if (m_groupManager.isGroupInList(*group))
        (*group)->markQueue(false);
    else
        BM_LOG_WARNING("Group that should be marked on upload engine thread is no longer valid");
}

void CUploadEngine::handleFileDequeue(Poco::Any& payload)
{
    const FileDequeuInfo* info = Poco::AnyCast<FileDequeuInfo>(&payload);
    if (!info)
        return;
    // This pointer has to stay in scope until dequeueFile returns, because upload below is a plain
    // pointer taken from it.
    GroupPtr group = m_groupManager.getGroupById(info->groupId);
    if (group.isNull())
    {
        BM_LOG_INFO("handleFileDequeue"
                    << ": group with id " << info->groupId << " doesn't exist");
        return;
    }
    CUploadGroup* upload = dynamic_cast<CUploadGroup*>(group.get());
    if (!upload)
        return;
    std::vector<CUploadManager::FileDesc> one{info->file};
    upload->dequeueFile(one);
}

void CUploadEngine::onFileChannelsGoneNoLock(ITransferFile* parent)
{
    // A failed cast would also catch null, but the separate test lets the log tell a missing
    // parent from one of the wrong type.
    if (!parent)
    {
        BM_LOG_WARNING("Upload engine: Channel being removed has its parent set to NULL!");
        return;
    }
    IUploadFile* file = dynamic_cast<IUploadFile*>(parent);
    if (!file)
    {
        BM_LOG_WARNING("Upload engine: Channel being removed has its parent of incorrect type!");
        return;
    }
    CUploadGroup* group = file->getParentGroup();
    if (!group || !m_groupManager.isGroupInList(group))
        return;
    // The file has to leave the group before the test below, otherwise its last file would still
    // count and the group would not look empty. With two files left, the first call removes one
    // and keeps the group; the second empties it and retires it if it is marked or canceled. An
    // empty group that is neither stays, so it can still receive files.
    group->removeFileUploaded(file, "");
    if (group->isEmpty() && (group->isQueueMarked() || group->isCanceled()))
    {
        retireGroupNoLock(group);
    }
}

} // namespace bm_transfers
