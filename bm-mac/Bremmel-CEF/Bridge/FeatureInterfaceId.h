#pragma once

#include <cstdint>

namespace bremmel
{

// The optional interfaces a query handler may offer besides answering queries; GetFeatureIface(id)
// answers a pointer of that interface's type into the handler, or nothing.
enum FeatureInterfaceId : std::int32_t
{
    // IDragHandler*: drags over the window and files handed to the application.
    FEATURE_DRAG_HANDLER = 1,
    // IAppLifecycleEventsHandler*: started when the page is ready, shut down when the browser closes.
    FEATURE_APP_LIFECYCLE_EVENTS_HANDLER = 2,
    // ITransferProgressReporter*: takes the global transfer progress callback.
    FEATURE_TRANSFER_PROGRESS_REPORTER = 4,
    // IProgressBarBridge*: takes the dock-tile progress bar.
    FEATURE_PROGRESS_BAR_BRIDGE = 8,
};

} // namespace bremmel
