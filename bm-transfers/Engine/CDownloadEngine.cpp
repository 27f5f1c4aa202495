/*
 * Runs downloads on top of the shared engine base: the request methods only post to a queue, and
 * one worker thread, started by init and ended by uninit, takes the requests off again and acts on
 * them. handleRequest passes a request to its handler, which changes the base's channel lists
 * under m_mutex and, where slots may have come free, has them filled. When the base finds that a
 * file has no channels left, onFileChannelsGoneNoLock returns the file to its group and retires
 * the group once it is empty.
 */
#include "bm-transfers/Engine/CDownloadEngine.h"

#include "bm-transfers/Downloads/CDownloadFile.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Groups/CDownloadGroup.h"
#include "bm-transfers/Groups/CDownloadGroupManager.h"

#include <exception>

namespace bm_transfers
{

using Queue = CTransferEngineRequestQueue;

CDownloadEngine::CDownloadEngine(CDownloadGroupManager& manager, unsigned maxConcurrent, unsigned maxRetries,
                                 std::uint64_t maxSpeed)
    : CTransferEngineBase(manager, maxConcurrent, maxRetries, maxSpeed)
{}

CDownloadEngine::~CDownloadEngine()
{
    // The worker calls overrides of this class, so it has to end before this part of the object is
    // destroyed; the base destructor would be too late.
    if (isInitialized())
        uninit();
}

void CDownloadEngine::init()
{
    BM_LOG_INFO("Initializing download engine!");
    startWorker(*this);
}

void CDownloadEngine::uninit()
{
    BM_LOG_INFO("Uninitializing download enigine");
    // The destructor calls this too, and an exception leaving a destructor would end the process.
    try
    {
        stopWorker();
    }
    catch (const std::exception& e)
    {
        BM_LOG_ERROR("Unable to join thread in "
                     << "uninit"
                     << " .Exception: " << e.what());
    }
}

void CDownloadEngine::setMaxDownloadSpeed(std::uint64_t bytesPerSecond)
{
    setMaxSpeed(bytesPerSecond);
}

void CDownloadEngine::run()
{
    runWorker("Starting worker thread of download engine!",
              "Uncaught exception in download engine: ", "Exiting from worker thread of download engine!");
}

// --- requests posted by the groups -------------------------------------------------------------------

void CDownloadEngine::requestDownloadCancel(std::list<Poco::SharedPtr<CDownloadFile>>& files)
{
    // The payload is a copy of the list, whose shared pointers keep the files alive until the
    // worker gets to them.
    post(Queue::REQUEST_FILES_CANCEL, FileList(files));
}

void CDownloadEngine::requestDownloadPause(std::list<Poco::SharedPtr<CDownloadFile>>& files)
{
    post(Queue::REQUEST_FILES_PAUSE, FileList(files));
}

void CDownloadEngine::requestDownloadResume(std::list<Poco::SharedPtr<CDownloadFile>>& files)
{
    post(Queue::REQUEST_FILES_RESUME, FileList(files));
}

void CDownloadEngine::requestFileAddPaused(Poco::SharedPtr<CDownloadFile>& file)
{
    post(Queue::REQUEST_FILE_ADD_PAUSED, file);
}

void CDownloadEngine::requestGroupRemove(CDownloadGroup* group)
{
    post(Queue::REQUEST_GROUP_REMOVE, group);
}

void CDownloadEngine::requestFilesInit(CDownloadGroup* group, std::vector<CDownloadManager::FileDownloadDetails>& files)
{
    FileInitInfo info;
    info.group = group;
    info.files = files;
    post(Queue::REQUEST_FILES_INITIALIZE, info);
}

// --- the worker's side ----------------------------------------------------------------------------------

bool CDownloadEngine::handleRequest(RequestType type, Poco::Any& payload)
{
    // Runs on the worker; a true answer, given only for the stop request, ends its loop.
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
    case Queue::REQUEST_FILES_INITIALIZE:
        handleFilesInitialize(payload);
        break;
    case Queue::REQUEST_GROUP_RESUME:
        handleGroupResume(payload);
        break;
    default:
        // A finished group stays where it is; marks and dequeues are upload requests.
        break;
    }
    return false;
}

ITransferFile* CDownloadEngine::getFileToTransferFromGroup(GroupPtr& group)
{
    CDownloadGroup* download = dynamic_cast<CDownloadGroup*>(group.get());
    // A group of another type counts as having no file to give, so the base moves on to the next
    // group.
    if (!download)
        return nullptr;
    Poco::SharedPtr<CDownloadFile> file = download->popFileForTransfer();
    return file.get();
}

void CDownloadEngine::handleFilesCancel(Poco::Any& payload)
{
    // AnyCast on a pointer gives null when the payload holds another type, so a wrong payload is
    // ignored instead of throwing.
    FileList* files = Poco::AnyCast<FileList>(&payload);
    if (!files)
        return;
    for (Poco::SharedPtr<CDownloadFile>& file : *files)
    {
        if (file.isNull())
            continue;
        ChannelList channels;
        file->getChannelVector(channels);
        // cancelFile waits for channel threads and takes m_mutex by itself, so it must be called
        // without the lock.
        cancelFile(file.get(), channels);
    }
    initiateTransfers();
}

void CDownloadEngine::handlePauseRequest(Poco::Any& payload)
{
    FileList* files = Poco::AnyCast<FileList>(&payload);
    if (!files)
        return;
    for (Poco::SharedPtr<CDownloadFile>& file : *files)
    {
        // Running channels keep their slots until they report the pause, while waiting ones are
        // parked at once.
        if (!file.isNull())
            pauseFile(file.get());
    }
    initiateTransfers();
}

void CDownloadEngine::handleResume(Poco::Any& payload)
{
    FileList* files = Poco::AnyCast<FileList>(&payload);
    if (!files)
        return;
    {
        // The lock ends with this block because initiateTransfers takes the same non-recursive
        // mutex again.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        for (Poco::SharedPtr<CDownloadFile>& file : *files)
        {
            if (!file.isNull())
                resumeFileNoLock(file.get());
        }
    }
    initiateTransfers();
}

void CDownloadEngine::handleFileAddPaused(Poco::Any& payload)
{
    Poco::SharedPtr<CDownloadFile>* file = Poco::AnyCast<Poco::SharedPtr<CDownloadFile>>(&payload);
    if (!file || file->isNull())
        return;
    ChannelList channels;
    (*file)->getChannelVector(channels);
    // Parked channels take no slot, so nothing has to be started afterwards.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    addChannelsPausedNoLock(channels);
}

void CDownloadEngine::handleFilesInitialize(Poco::Any& payload)
{
    FileInitInfo* info = Poco::AnyCast<FileInitInfo>(&payload);
    if (!info || !info->group)
        return;
    // On the worker, without the engine's lock; the group manager is not asked.
    info->group->initFiles(info->files);
}

void CDownloadEngine::onFileChannelsGoneNoLock(ITransferFile* parent)
{
    CDownloadFile* file = dynamic_cast<CDownloadFile*>(parent);
    if (!file)
    {
        BM_LOG_WARNING("Download engine: Channel being removed has its parent set to NULL!");
        return;
    }
    CDownloadGroup* group = file->getParentGroup();
    // The file is handed back only while the manager still lists the group; one that has already
    // left is not touched.
    if (!group || !m_groupManager.isGroupInList(group))
        return;
    // isEmpty is asked after the removal, so that the departure of the last file can retire the
    // group.
    group->removeFileTransfered(file, "");
    if (group->isEmpty())
        retireGroupNoLock(group);
}

} // namespace bm_transfers
