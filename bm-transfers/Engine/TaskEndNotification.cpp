/*
 * Makes a task's end visible in a fixed order, so a thread woken by the event finds the result
 * stored and the callback finished.
 */
#include "bm-transfers/Engine/TaskEndNotification.h"

#include <utility>

namespace bm_transfers
{

// Manual reset keeps the event set for every waiter, and hasEnded can poll it without consuming
// it.
TaskEndNotification::TaskEndNotification(std::function<void(dt_error)> callback)
    : endEvent(Poco::Event::EVENT_MANUALRESET), completionCallback(std::move(callback))
{}

TaskEndNotification& TaskEndNotification::operator=(dt_error value)
{
    result = value;
    if (completionCallback)
    {
        try
        {
            completionCallback(value);
        }
        catch (...)
        {
            endEvent.set();
            throw;
        }
    }
    endEvent.set();
    return *this;
}

bool TaskEndNotification::hasEnded()
{
    return endEvent.tryWait(0);
}

} // namespace bm_transfers
