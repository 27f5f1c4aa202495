/*
 * Runs one bucket status request as an executor job. exec calls request, which sends, receives and
 * fills its three outputs only after both steps have succeeded; exec then hands them to the
 * callback.
 */
#include "bm-transfers/Managers/CBucketStatusUpdateTask.h"

#include "bm-transfers/Foundation/BmLog.h"
#include "bm-transfers/Rest/CRestApiBucketStatusRetrieve.h"

#include <exception>

namespace bm_transfers
{

CBucketStatusUpdateTask::CBucketStatusUpdateTask(const std::string& bucketId, const std::string& bucketToken)
    : m_bucketId(bucketId), m_bucketToken(bucketToken)
{}

void CBucketStatusUpdateTask::setCompletedCallback(const CompletedCallback& callback)
{
    m_completedCallback = callback;
}

dt_error CBucketStatusUpdateTask::request(BucketStatus& status, bool& uploadAllowed, std::uint64_t& created)
{
    CRestApiBucketStatusRetrieve call;
    CRestApiBucketStatusRetrieve::RequestDetails details{m_bucketId, m_bucketToken};
    dt_error error = call.sendRequest(details);
    if (error != DT_SUCCESS)
    {
        // The REST error code goes to the log only; the caller gets the one general failure code.
        BM_LOG_WARNING("Failed to send request to retrieve bucket status, error: " << error);
        return DT_ERR_FAILED;
    }
    CRestApiBucketStatusRetrieve::ResponseDetails reply;
    // Preset to allowed, so that an answer which leaves the field untouched does not read as a
    // refusal and pause an upload group.
    reply.uploadAllowed = true;
    error = call.receiveResponse(reply);
    if (error != DT_SUCCESS)
    {
        BM_LOG_WARNING("Failed to update bucket status, error receiving REST response: " << error);
        return DT_ERR_FAILED;
    }
    status = reply.status;
    uploadAllowed = reply.uploadAllowed;
    created = reply.creationTime;
    return DT_SUCCESS;
}

dt_error CBucketStatusUpdateTask::exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder&)
{
    // Starting values only: request overwrites all three before the callback can see them.
    BucketStatus status = BUCKET_STATUS_UNKNOWN;
    bool uploadAllowed = true;
    std::uint64_t created = 0;
    try
    {
        if (request(status, uploadAllowed, created) != DT_SUCCESS)
            return DT_ERR_FAILED;
    }
    catch (const std::exception& e)
    {
        BM_LOG_WARNING("Failed to update bucket status, exception: " << e.what());
        return DT_ERR_FAILED;
    }
    // Calling an empty std::function throws, so a task without a callback skips the call and still
    // ends in success.
    if (m_completedCallback)
        m_completedCallback(status, uploadAllowed, created);
    return DT_SUCCESS;
}

} // namespace bm_transfers
