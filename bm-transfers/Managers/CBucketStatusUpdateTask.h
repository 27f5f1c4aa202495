#pragma once

#include "bm-transfers/Engine/CTrasfersAsyncTasksExecutor.h"
#include "bm-transfers/Rest/BucketStatus.h"

#include <cstdint>
#include <functional>
#include <string>

namespace bm_transfers
{

// Asks the service for one bucket's state, as a job on a manager's task executor. On a real answer it
// hands status, upload permission and creation time to its completed callback and ends with 0; any
// failure (refused, throttled, broken or no connection, an exception) ends it with 2 and leaves the
// callback uncalled, so a failure is never taken for the bucket's state.
class CBucketStatusUpdateTask : public CTrasfersAsyncTasksExecutor::IAsyncTask
{
public:
    using CompletedCallback = std::function<void(BucketStatus, bool, std::uint64_t)>;

    CBucketStatusUpdateTask(const std::string& bucketId, const std::string& bucketToken);

    // Replaces the callback; set it before the task is queued.
    void setCompletedCallback(const CompletedCallback& callback);

    dt_error exec(CTrasfersAsyncTasksExecutor::CTaskParamsHolder& params) override;

private:
    dt_error request(BucketStatus& status, bool& uploadAllowed, std::uint64_t& created);

    std::string m_bucketId;
    std::string m_bucketToken;
    CompletedCallback m_completedCallback;
};

} // namespace bm_transfers
