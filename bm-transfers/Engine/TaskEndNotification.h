#pragma once

#include "bm-transfers/Engine/DtError.h"

#include <Poco/Event.h>

#include <functional>

namespace bm_transfers
{

// The end of one queued task: its result, the caller's completion callback, and an event that is set
// once the task ran and the callback returned. Shared by the executor's queue entry and whoever keeps it.
struct TaskEndNotification
{
    explicit TaskEndNotification(std::function<void(dt_error)> callback = std::function<void(dt_error)>());
    TaskEndNotification(const TaskEndNotification&) = delete;
    TaskEndNotification& operator=(const TaskEndNotification&) = delete;

    // Stores the result, calls the callback (when there is one), then sets the end event. The event is
    // set even when the callback throws; the exception then passes on to the caller.
    TaskEndNotification& operator=(dt_error value);

    // Whether the end event is set.
    bool hasEnded();

    Poco::Event endEvent;
    dt_error result = DT_SUCCESS;
    std::function<void(dt_error)> completionCallback;
};

} // namespace bm_transfers
