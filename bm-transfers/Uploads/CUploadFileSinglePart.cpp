/*
 * Sends a file through one channel whose URL, headers and MD5 come from a preparation task on the
 * executor. The channel is created without them and asks through refreshUploadDetails, which
 * blocks until the task has ended and then copies the results under m_prepMutex. An error reset
 * queues a fresh task, and a cancel drops the current one.
 */
#include "bm-transfers/Uploads/CUploadFileSinglePart.h"

#include "bm-transfers/Channels/CUploadChannel.h"
#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Rest/CRestApiFileStatusUpdate.h"
#include "bm-transfers/Rest/HashCalculate.h"

#include <Poco/Exception.h>

#include <exception>

#define SP_LOG_ERROR(expr) BM_LOG_ERROR(logPrefix() << expr)
#define SP_LOG_INFO(expr) BM_LOG_INFO(logPrefix() << expr)

namespace bm_transfers
{

CUploadFileSinglePart::CUploadFileSinglePart(CUploadManager::FileDesc& desc, CUploadGroup* group,
                                             std::shared_ptr<CTrasfersAsyncTasksExecutor>& executor,
                                             std::uint64_t bufferSize)
    : CUploadFileBase(desc, group, executor, bufferSize)
{}

CUploadFileSinglePart::~CUploadFileSinglePart()
{
    // Before this part of the object goes: the preparation task calls this class's exec.
    if (m_executor)
        m_executor->dequeue(this);
}

// The only channel covers the file from offset 0 under part number 0; multi-part numbers start at
// 1.
dt_error CUploadFileSinglePart::initialize(bool)
{
    const dt_error prepared = CUploadFileBase::initialize(false);
    if (prepared != DT_SUCCESS)
        return prepared;
    SP_LOG_INFO("Initiating single-part upload of a file with uid " << m_fileDesc.uid);
    std::uint64_t size = 0;
    {
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        size = m_fileSize;
    }
    // The channel asks for the URL and headers before every attempt.
    createChannel(std::string(), 0, size, Headers(), 0, true);
    return DT_SUCCESS;
}

dt_error CUploadFileSinglePart::exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder& params)
{
    // Without upload details the hash would be of no use, so a failed fetch ends the task with its
    // own result.
    const dt_error fetched = CUploadFileBase::exec(params);
    if (fetched != DT_SUCCESS)
        return fetched;
    try
    {
        // Asked again between the two steps, because hashing reads the whole file and can take
        // long.
        if (isCancelled())
            return DT_ERR_CANCELED;
        std::string path;
        {
            // The path is copied so that the file mutex is not held while the file is read.
            Poco::FastMutex::ScopedLock lock(m_fileMutex);
            path = m_filePath;
        }
        // Hashed into a local: a failure leaves m_md5 as it was, and m_prepMutex is held only for
        // the move.
        std::vector<unsigned char> md5;
        if (!hash_calculate::Md5CalculateFile(md5, path, 0, 0))
            return DT_ERR_FAILED;
        Poco::FastMutex::ScopedLock lock(m_prepMutex);
        m_md5 = std::move(md5);
        return DT_SUCCESS;
    }
    catch (const std::exception& e)
    {
        // For a Poco exception, what() gives just the kind of error; displayText() adds the
        // message.
        const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
        SP_LOG_ERROR("Exception caught in function: "
                     << "exec"
                     << ". Exception: " << (poco ? poco->displayText() : std::string(e.what())));
    }
    return DT_ERR_FAILED;
}

void CUploadFileSinglePart::onFileDetails(transfer_defs::FileUploadDetails&& details)
{
    // All three change under one lock, so a reader cannot pair a new URL with old headers.
    Poco::FastMutex::ScopedLock lock(m_prepMutex);
    m_uploadUrl = std::move(details.url);
    m_uploadHeaders = std::move(details.headers);
    m_urlExpires = details.expires;
}

dt_error CUploadFileSinglePart::refreshUploadDetails(std::string& url, Headers& headers,
                                                     std::vector<unsigned char>& md5)
{
    SP_LOG_INFO("Channel is requesting upload details...");
    // The wait comes before m_prepMutex is taken, since the task needs that mutex to store its
    // results. On failure the caller's arguments stay untouched.
    const dt_error result = waitForPreparation();
    if (result != DT_SUCCESS)
        return result;
    SP_LOG_INFO("Upload details obtained");
    Poco::FastMutex::ScopedLock lock(m_prepMutex);
    url = m_uploadUrl;
    headers = m_uploadHeaders;
    md5 = m_md5;
    return DT_SUCCESS;
}

void CUploadFileSinglePart::resetErrorState()
{
    CUploadFileBase::resetErrorState();
    Poco::SharedPtr<ITransferChannel> channel;
    {
        // Held only to pick the channel; the shared pointer keeps it alive for the call below,
        // made without the mutex. A completed file needs no new preparation.
        Poco::FastMutex::ScopedLock lock(m_fileMutex);
        if (m_bCompleted)
            return;
        if (!m_channels.empty())
            channel = m_channels.front();
    }
    // The cast gives null for an empty pointer or another channel kind. The old details are
    // invalidated before the new task is queued, so the channel has to ask again.
    if (auto* upload = dynamic_cast<CUploadChannel*>(channel.get()))
        upload->invalidateUploadDetails();
    queuePreparation();
}

void CUploadFileSinglePart::onCancel()
{
    if (hasGroup())
    {
        CRestApiFileStatusUpdate::RequestDetails request;
        request.fileId = m_fileDesc.uid;
        bucketCredentials(request.bucketId, request.bucketToken);
        {
            Poco::FastMutex::ScopedLock lock(m_fileMutex);
            request.progress = m_bytesTransferred;
        }
        request.status = CRestApiFileStatusUpdate::RequestDetails::CANCELLED;
        if (sendRestRequest<CRestApiFileStatusUpdate>(request) != DT_SUCCESS)
            SP_LOG_ERROR("Error calling cancel REST API!");
    }
    // Runs with or without a group, and whether or not the service took the status: a channel
    // waiting in refreshUploadDetails is released by it. It may wait for a running task, so no
    // file mutex is held here.
    dropPreparation();
}

// Nothing to renew here, as the channel fetches its details before each attempt.
dt_error CUploadFileSinglePart::onBeforeUploadRestart()
{
    return DT_SUCCESS;
}

} // namespace bm_transfers
